// route.exe over the emulated machine: ADD, DELETE and PRINT of IPv4 routes.

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "platform/host/winsim/machine_rules.h"
#include "platform/host/winsim/machine_store.h"
#include "tools/winsim/netsh_parts.h"
#include "tools/winsim/system_programs.h"

namespace tarnvel::winsim_tools {
namespace {

using platform::Ipv4Address;
using platform::winsim::Adapter;
using platform::winsim::Ipv4Route;
using platform::winsim::MachineState;

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

// Printed for bad flags, a missing command, a keyword without its value, too many addresses and
// unknown commands.
constexpr const char* kUsage =
    "\nManipulates network routing tables.\n\n"
    "ROUTE [-f] [-p] [-4|-6] command [destination]\n"
    "                  [MASK netmask]  [gateway] [METRIC metric]  [IF interface]\n";

// Options stay empty when not given, so Add and Delete can tell given values from defaults.
struct RouteRequest {
    std::string command;
    std::optional<Ipv4Address> destination;
    std::optional<Ipv4Address> mask;
    std::optional<Ipv4Address> gateway;
    std::optional<std::uint32_t> metric;
    std::optional<std::uint32_t> interfaceIndex;
};

// Uses the same strict reading as in netsh: the whole text must be an unsigned 32-bit decimal.
std::optional<std::uint32_t> ReadNumber(const std::string& text) {
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Reads "[-f] [-p] [-4] command [destination] [MASK m] [gateway] [METRIC n]
// [IF i]"; empty (after the message) on bad syntax.
std::optional<RouteRequest> Parse(const std::vector<std::string>& arguments, ProgramIo io) {
    RouteRequest request;
    std::size_t i = 0;
    // Leading -f, -p and -4 are accepted in any case but not recorded; any other word starting
    // with a dash prints the usage.
    while (i < arguments.size() && arguments[i].starts_with("-")) {
        std::string flag = Lowered(arguments[i]);
        if (flag != "-f" && flag != "-p" && flag != "-4") {
            io.out << kUsage;
            return std::nullopt;
        }
        ++i;
    }
    if (i == arguments.size()) {
        io.out << kUsage;
        return std::nullopt;
    }
    // The command is stored lowered and checked only later by RunRoute.
    request.command = Lowered(arguments[i++]);
    std::vector<std::string> positional;
    for (; i < arguments.size(); ++i) {
        std::string word = Lowered(arguments[i]);
        bool keyword = word == "mask" || word == "metric" || word == "if";
        if (keyword && i + 1 >= arguments.size()) {
            io.out << kUsage;
            return std::nullopt;
        }
        if (word == "mask") {
            request.mask = platform::ParseIpv4(arguments[++i]);
            if (!request.mask) {
                // The wording follows the command: "addition" for add and "deletion" for anything
                // else.
                io.out << "The route " << (request.command == "add" ? "addition" : "deletion")
                       << " failed: The parameter is incorrect.\n\n";
                return std::nullopt;
            }
        } else if (word == "metric") {
            request.metric = ReadNumber(arguments[++i]);
            // The metric must be between 1 and 9999.
            if (!request.metric || *request.metric == 0 || *request.metric > 9999) {
                io.out << "Bad argument " << arguments[i] << "\n";
                return std::nullopt;
            }
        } else if (word == "if") {
            request.interfaceIndex = ReadNumber(arguments[++i]);
            if (!request.interfaceIndex) {
                io.out << "Bad argument " << arguments[i] << "\n";
                return std::nullopt;
            }
        } else {
            positional.push_back(arguments[i]);
        }
    }
    // At most two bare words are allowed: the first is the destination and the second the gateway.
    // Keywords may stand anywhere among them.
    if (positional.size() > 2) {
        io.out << kUsage;
        return std::nullopt;
    }
    for (std::size_t p = 0; p < positional.size(); ++p) {
        auto address = platform::ParseIpv4(positional[p]);
        if (!address) {
            io.out << "The route " << (request.command == "add" ? "addition" : "deletion")
                   << " failed: The parameter is incorrect.\n\n";
            return std::nullopt;
        }
        (p == 0 ? request.destination : request.gateway) = address;
    }
    return request;
}

// The interface that reaches the gateway: one whose subnet holds it.
Adapter* InterfaceFor(MachineState& machine, Ipv4Address gateway) {
    for (Adapter& adapter : machine.adapters) {
        if (!adapter.present) {
            continue;
        }
        for (const platform::Ipv4Prefix& prefix : adapter.ipv4Addresses) {
            Ipv4Address mask = platform::PrefixMask(prefix.prefixLength);
            if ((prefix.address & mask) == (gateway & mask)) {
                return &adapter;
            }
        }
    }
    return nullptr;
}

// Add needs both a destination and a gateway.
int Add(const RouteRequest& request, ProgramIo io) {
    if (!request.destination || !request.gateway) {
        io.out << kUsage;
        return kFailure;
    }
    // Without MASK, the route is a host route (/32).
    Ipv4Address mask = request.mask.value_or(0xFFFFFFFF);
    if ((*request.destination & mask) != *request.destination) {
        io.out << "The route addition failed: The specified mask parameter is invalid. "
                  "(Destination & Mask) != Destination.\n\n";
        return kFailure;
    }
    return ChangeMachine([&](MachineState& machine) {
        // With IF, the index is used as given and the gateway's subnet is not checked. Without IF,
        // the subnet picks the adapter.
        Adapter* adapter = request.interfaceIndex ? machine.FindAdapter(*request.interfaceIndex)
                                                  : InterfaceFor(machine, *request.gateway);
        if (adapter == nullptr || !adapter->present) {
            io.out << "The route addition failed: Either the interface index is wrong or the "
                      "gateway does not lie on the same network as the interface. Check the IP "
                      "Address Table for the machine.\n\n";
            return kFailure;
        }
        // A route is identified by destination, mask, gateway and interface, so a route that
        // differs only in metric still counts as existing.
        bool exists = std::any_of(
            machine.ipv4Routes.begin(), machine.ipv4Routes.end(), [&](const Ipv4Route& route) {
                return route.destination == *request.destination && route.mask == mask &&
                       route.nextHop == *request.gateway && route.ifIndex == adapter->ifIndex;
            });
        if (exists) {
            io.out << "The route addition failed: The object already exists.\n\n";
            return kFailure;
        }
        // The metric defaults to 1 when METRIC is not given.
        machine.ipv4Routes.push_back(Ipv4Route{*request.destination, mask, *request.gateway,
                                               adapter->ifIndex, request.metric.value_or(1),
                                               platform::winsim::RouteOrigin::Manual});
        io.out << " OK!\n";
        return kSuccess;
    });
}

// Only the destination is required. Each of MASK, gateway and IF narrows the match when given.
int Delete(const RouteRequest& request, ProgramIo io) {
    if (!request.destination) {
        io.out << kUsage;
        return kFailure;
    }
    return ChangeMachine([&](MachineState& machine) {
        // Every matching route is removed, except routes whose adapter is missing or not present.
        std::size_t removed = std::erase_if(machine.ipv4Routes, [&](const Ipv4Route& route) {
            const Adapter* adapter = machine.FindAdapter(route.ifIndex);
            return adapter != nullptr && adapter->present &&
                   route.destination == *request.destination &&
                   (!request.mask || route.mask == *request.mask) &&
                   (!request.gateway || route.nextHop == *request.gateway) &&
                   (!request.interfaceIndex || route.ifIndex == *request.interfaceIndex);
        });
        if (removed == 0) {
            io.out << "The route deletion failed: Element not found.\n\n";
            return kFailure;
        }
        io.out << " OK!\n";
        return kSuccess;
    });
}

int Print(ProgramIo io) {
    // Reads a copy of the machine; nothing is saved.
    MachineState machine = platform::winsim::ReadMachine();
    io.out << "===========================================================================\n"
              "IPv4 Route Table\n"
              "===========================================================================\n"
              "Active Routes:\n"
              "Network Destination        Netmask          Gateway       Interface  Metric\n";
    for (const platform::Ipv4RouteRow& row : platform::winsim::SortedIpv4Table(machine)) {
        const Adapter* adapter = machine.FindAdapter(row.ifIndex);
        // The gateway shows as On-link when it equals one of the interface's own addresses.
        bool onLink =
            adapter != nullptr &&
            std::any_of(adapter->ipv4Addresses.begin(), adapter->ipv4Addresses.end(),
                        [&](const platform::Ipv4Prefix& p) { return p.address == row.nextHop; });
        // The Interface column shows the adapter's first IPv4 address, or "-" when it has none.
        std::string local = adapter == nullptr || adapter->ipv4Addresses.empty()
                                ? std::string("-")
                                : platform::FormatIpv4(adapter->ipv4Addresses.front().address);
        // The widths right-align each column, and snprintf cuts anything longer than the 160-byte
        // buffer.
        char line[160];
        std::snprintf(line, sizeof line, "%18s %18s %16s %15s %6u\n",
                      platform::FormatIpv4(row.destination).c_str(),
                      platform::FormatIpv4(row.mask).c_str(),
                      onLink ? "On-link" : platform::FormatIpv4(row.nextHop).c_str(), local.c_str(),
                      static_cast<unsigned>(row.metric));
        io.out << line;
    }
    io.out << "===========================================================================\n";
    // Print always succeeds, even when there are no routes.
    return kSuccess;
}

}  // namespace

// Parses once and then dispatches on the lowered command. When parsing fails, Parse has already
// printed its message.
int RunRoute(const std::vector<std::string>& arguments, ProgramIo io) {
    std::optional<RouteRequest> request = Parse(arguments, io);
    if (!request) {
        return kFailure;
    }
    if (request->command == "add") {
        return Add(*request, io);
    }
    if (request->command == "delete") {
        return Delete(*request, io);
    }
    if (request->command == "print") {
        return Print(io);
    }
    io.out << kUsage;
    return kFailure;
}

}  // namespace tarnvel::winsim_tools
