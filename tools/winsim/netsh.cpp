// netsh over the emulated machine: the interface addressing, metric, route
// and DNS commands, and advfirewall firewall rules.

#include <algorithm>
#include <charconv>

#include "platform/host/winsim/machine_rules.h"
#include "platform/host/winsim/machine_store.h"
#include "tools/winsim/netsh_parts.h"
#include "tools/winsim/system_programs.h"

namespace tarnvel::winsim_tools {
namespace {

using platform::Ipv4Address;
using platform::winsim::Adapter;
using platform::winsim::MachineState;

// These are the exit codes for every handler here, and ChangeMachine's callback answers true only
// for kSuccess.
constexpr int kSuccess = 0;
constexpr int kFailure = 1;

constexpr const char* kMissingParameters =
    "One or more essential parameters were not entered.\n"
    "Verify the required parameters, and reenter them.\n";
// SetAddress prints this when the named interface is not found. The other handlers print their own
// not-found text.
constexpr const char* kBadInterface =
    "The filename, directory name, or volume label syntax is incorrect.\n";
constexpr const char* kBadParameter = "The parameter is incorrect.\n";

struct Command {
    std::vector<std::string> tokens;  // the command words and parameters
    ProgramIo io;
};

// The whole string must be an unsigned 32-bit decimal. Empty text, a sign, trailing characters or
// a value above 4294967295 give nullopt, so "12a" and "-1" are refused instead of being read as 12
// or wrapped.
std::optional<std::uint32_t> ReadNumber(const std::string& text) {
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Handles "set interface". The name is required together with at least one of admin or newname,
// and admin must read enabled or disabled in any case. All checks finish before ChangeMachine, so
// a bad command never reaches the machine.
int SetInterface(const std::vector<std::string>& parameters, ProgramIo io) {
    // The order of the keys fixes which slot a bare token fills. The first bare token is the name
    // and the second is admin, so index 3 below is newname.
    auto values = AssignParameters(parameters, {"name", "admin", "connect", "newname"});
    if (!values) {
        io.err << kBadParameter;
        return kFailure;
    }
    const std::string& name = (*values)[0];
    const std::string& admin = (*values)[1];
    // For example, "name=Ethernet connect=enabled" fails here because neither admin nor newname
    // was given.
    if (name.empty() || (admin.empty() && (*values)[3].empty())) {
        io.err << kMissingParameters;
        return kFailure;
    }
    if (!admin.empty() && !SameText(admin, "enabled") && !SameText(admin, "disabled")) {
        io.err << kBadParameter;
        return kFailure;
    }
    return ChangeMachine([&](MachineState& machine) {
        Adapter* adapter = FindInterface(machine, name);
        if (adapter == nullptr) {
            io.err << "An interface with this name is not registered with the router.\n";
            return kFailure;
        }
        // Both changes apply in one ChangeMachine call, so "admin=disabled newname=LAN" disables
        // and renames together. If the adapter is missing, neither change is made.
        if (!admin.empty()) {
            adapter->adminEnabled = SameText(admin, "enabled");
        }
        if (!(*values)[3].empty()) {
            adapter->name = (*values)[3];
        }
        return kSuccess;
    });
}

// Handles "set address". source=dhcp turns DHCP on, while source=static gives the adapter one
// address and mask and can add a default route through a gateway. All text is parsed and checked
// before the change runs inside ChangeMachine.
int SetAddress(const std::vector<std::string>& parameters, ProgramIo io) {
    auto values = AssignParameters(parameters, {"name", "source", "address", "mask", "gateway",
                                                "gwmetric", "type", "subinterface", "store"});
    // Parsing is retried with addr= rewritten only after the plain attempt fails, so a command
    // that already parses is never altered.
    if (!values) {
        // "addr" is netsh's short form of "address".
        std::vector<std::string> renamed = parameters;
        for (std::string& token : renamed) {
            // The prefix test runs on a lowered copy, so ADDR= matches too. substr(5) drops the
            // five characters of "addr=" and keeps the value as typed.
            if (Lowered(token).starts_with("addr=")) {
                token = "address=" + token.substr(5);
            }
        }
        values = AssignParameters(renamed, {"name", "source", "address", "mask", "gateway",
                                            "gwmetric", "type", "subinterface", "store"});
        if (!values) {
            io.err << kBadParameter;
            return kFailure;
        }
    }
    auto& v = *values;
    // Name and source are required for both sources, but address and mask only for static.
    if (v[0].empty() || v[1].empty()) {
        io.err << kMissingParameters;
        return kFailure;
    }
    bool dhcp = SameText(v[1], "dhcp");
    if (!dhcp && !SameText(v[1], "static")) {
        io.err << kBadParameter;
        return kFailure;
    }
    std::optional<Ipv4Address> address;
    std::optional<unsigned> prefix;
    std::optional<Ipv4Address> gateway;
    std::uint32_t gatewayMetric = 0;
    if (!dhcp) {
        address = platform::ParseIpv4(v[2]);
        auto mask = platform::ParseIpv4(v[3]);
        if (v[2].empty() || v[3].empty()) {
            io.err << kMissingParameters;
            return kFailure;
        }
        // A mask that MaskPrefixLength gives no length for leaves prefix empty, so it is reported
        // as an invalid mask.
        prefix = mask ? platform::MaskPrefixLength(*mask) : std::nullopt;
        if (!address || !prefix) {
            // When both values are bad, the message names and quotes the address, because the
            // address is tested first.
            io.err << "Invalid " << (address ? "mask" : "address") << " parameter ("
                   << (address ? v[3] : v[2]) << ").\n";
            return kFailure;
        }
        // A gateway of none (in any case), or no gateway at all, leaves gateway empty and adds no
        // route. gwmetric is read only when there is a gateway, and it defaults to 0.
        if (!v[4].empty() && !SameText(v[4], "none")) {
            gateway = platform::ParseIpv4(v[4]);
            auto metric = v[5].empty() ? std::optional<std::uint32_t>(0) : ReadNumber(v[5]);
            if (!gateway || !metric) {
                io.err << kBadParameter;
                return kFailure;
            }
            gatewayMetric = *metric;
        }
    }
    return ChangeMachine([&](MachineState& machine) {
        Adapter* adapter = FindInterface(machine, v[0]);
        if (adapter == nullptr) {
            io.err << kBadInterface;
            return kFailure;
        }
        std::uint32_t ifIndex = adapter->ifIndex;
        if (dhcp) {
            // Switching to DHCP clears the addresses only when DHCP was off. Repeating the command
            // on a DHCP adapter succeeds without changing anything.
            if (!adapter->dhcpEnabled) {
                adapter->dhcpEnabled = true;
                platform::winsim::SetIpv4Addresses(machine, *adapter, {});
            }
            return kSuccess;
        }
        adapter->dhcpEnabled = false;
        // A static address ends the DHCP lease and the default route it gave.
        std::erase_if(machine.ipv4Routes, [&](const platform::winsim::Ipv4Route& route) {
            return route.ifIndex == ifIndex && route.origin == platform::winsim::RouteOrigin::Dhcp;
        });
        platform::winsim::SetIpv4Addresses(machine, *adapter,
                                           {platform::Ipv4Prefix{*address, *prefix}});
        if (gateway) {
            machine.ipv4Routes.push_back(platform::winsim::Ipv4Route{
                0, 0, *gateway, ifIndex, gatewayMetric, platform::winsim::RouteOrigin::Manual});
        }
        return kSuccess;
    });
}

// Handles "set interface" under ip, ipv4 or ipv6. Of its keys, only interface (slot 0) and metric
// (slot 5) are read.
int SetInterfaceMetric(const std::vector<std::string>& parameters, ProgramIo io) {
    auto values =
        AssignParameters(parameters, {"interface", "forwarding", "advertise", "mtu",
                                      "siteprefixlength", "metric", "routerdiscovery", "store"});
    if (!values) {
        io.err << kBadParameter;
        return kFailure;
    }
    const std::string& name = (*values)[0];
    const std::string& metricText = (*values)[5];
    if (name.empty()) {
        io.err << kMissingParameters;
        return kFailure;
    }
    std::optional<std::uint32_t> metric;
    if (!metricText.empty()) {
        metric = ReadNumber(metricText);
        if (!metric) {
            io.err << kBadParameter;
            return kFailure;
        }
    }
    // Without a metric, the command still needs an existing interface and then succeeds with no
    // change.
    return ChangeMachine([&](MachineState& machine) {
        Adapter* adapter = FindInterface(machine, name);
        if (adapter == nullptr) {
            io.err << "Element not found.\n";
            return kFailure;
        }
        if (metric) {
            // A given metric turns the automatic metric off; for example, metric=25 stores 25 as a
            // fixed interface metric.
            adapter->automaticMetric = false;
            adapter->interfaceMetric = *metric;
        }
        return kSuccess;
    });
}

int ChangeRoute(bool add, const std::vector<std::string>& parameters, ProgramIo io) {
    auto values = AssignParameters(
        parameters, {"prefix", "interface", "nexthop", "siteprefixlength", "metric", "publish",
                     "validlifetime", "preferredlifetime", "store"});
    if (!values) {
        io.err << kBadParameter;
        return kFailure;
    }
    auto& v = *values;
    if (v[0].empty() || v[1].empty()) {
        io.err << kMissingParameters;
        return kFailure;
    }
    // With no slash, substr(0, npos) keeps the whole text as the address and length stays empty.
    std::size_t slash = v[0].find('/');
    auto destination = platform::ParseIpv4(v[0].substr(0, slash));
    std::optional<std::uint32_t> length;
    if (slash != std::string::npos) {
        length = ReadNumber(v[0].substr(slash + 1));
    }
    auto nextHop = v[2].empty() ? std::optional<Ipv4Address>(0) : platform::ParseIpv4(v[2]);
    auto metric = v[4].empty() ? std::optional<std::uint32_t>(0) : ReadNumber(v[4]);
    // Lengths above 32 are refused before PrefixMask ever sees them.
    if (!destination || !length || *length > 32 || !nextHop || !metric) {
        io.err << kBadParameter;
        return kFailure;
    }
    Ipv4Address mask = platform::PrefixMask(*length);
    return ChangeMachine([&](MachineState& machine) {
        Adapter* adapter = FindInterface(machine, v[1]);
        if (adapter == nullptr) {
            io.err << "Element not found.\n";
            return kFailure;
        }
        auto same = [&](const platform::winsim::Ipv4Route& route) {
            return route.ifIndex == adapter->ifIndex &&
                   route.destination == (*destination & mask) && route.mask == mask &&
                   route.nextHop == *nextHop;
        };
        bool exists = std::any_of(machine.ipv4Routes.begin(), machine.ipv4Routes.end(), same);
        if (add && exists) {
            io.err << "The object already exists.\n";
            return kFailure;
        }
        if (!add && !exists) {
            io.err << "Element not found.\n";
            return kFailure;
        }
        if (add) {
            machine.ipv4Routes.push_back(
                platform::winsim::Ipv4Route{*destination & mask, mask, *nextHop, adapter->ifIndex,
                                            *metric, platform::winsim::RouteOrigin::Manual});
        } else {
            // Every route that passes the same test is removed.
            std::erase_if(machine.ipv4Routes, same);
        }
        // Add and delete both print this on success.
        io.out << "Ok.\n\n";
        return kSuccess;
    });
}

}  // namespace

// The code starts as kFailure, so if UpdateMachine never runs the callback, the caller sees
// failure.
int ChangeMachine(const std::function<int(MachineState&)>& change) {
    int code = kFailure;
    platform::winsim::UpdateMachine([&](MachineState& machine) {
        code = change(machine);
        return code == kSuccess;
    });
    return code;
}

// Dispatches on the first words, compared in lower case, so "INT IPV4 SET ADDRESS" works. Each
// handler receives only the words after its command.
int RunNetsh(const std::vector<std::string>& arguments, ProgramIo io) {
    auto word = [&](std::size_t i) {
        return i < arguments.size() ? Lowered(arguments[i]) : std::string();
    };
    // from is capped at the argument count, so a short command yields an empty list instead of an
    // iterator past the end.
    auto rest = [&](std::size_t from) {
        return std::vector<std::string>(
            arguments.begin() + static_cast<std::ptrdiff_t>(std::min(from, arguments.size())),
            arguments.end());
    };
    std::string context = word(0);
    if (context == "advfirewall" && word(1) == "firewall") {
        return RunNetshFirewall(rest(2), io);
    }
    if (context == "interface" || context == "int") {
        std::string family = word(1);
        // In "interface set interface", the word set stands where the family would, so this is
        // tested before family is read as ip, ipv4 or ipv6.
        if (family == "set" && word(2) == "interface") {
            return SetInterface(rest(3), io);
        }
        bool ipv4 = family == "ip" || family == "ipv4";
        bool ipv6 = family == "ipv6";
        std::string verb = word(2);
        std::string object = word(3);
        if (ipv4 && verb == "set" && object == "address") {
            return SetAddress(rest(4), io);
        }
        // IPv6 reaches only the metric and DNS commands; address and route are IPv4 only.
        if ((ipv4 || ipv6) && verb == "set" && object == "interface") {
            return SetInterfaceMetric(rest(4), io);
        }
        if (ipv4 && (verb == "add" || verb == "delete") && object == "route") {
            return ChangeRoute(verb == "add", rest(4), io);
        }
        // The three spellings of the object share one handler, which is given the verb and the
        // family.
        if ((ipv4 || ipv6) && (verb == "set" || verb == "add" || verb == "delete") &&
            (object == "dns" || object == "dnsservers" || object == "dnsserver")) {
            return RunNetshDns(ipv6, verb, rest(4), io);
        }
    }
    // Anything unmatched ends here, including "advfirewall" without "firewall". The arguments are
    // joined as typed with single spaces, so {"int", "ip", "show"} prints "The following command
    // was not found: int ip show.".
    std::string line;
    for (const std::string& argument : arguments) {
        line += (line.empty() ? "" : " ") + argument;
    }
    io.out << "The following command was not found: " << line << ".\n";
    return kFailure;
}

}  // namespace tarnvel::winsim_tools
