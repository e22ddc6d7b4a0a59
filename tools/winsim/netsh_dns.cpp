// netsh interface ipv4|ipv6 set|add|delete dns: an adapter's DNS servers,
// static in the order given or handed out by DHCP.

#include <algorithm>
#include <charconv>

#include "platform/host/winsim/machine_store.h"
#include "tools/winsim/netsh_parts.h"

namespace tarnvel::winsim_tools {
namespace {

using platform::winsim::Adapter;
using platform::winsim::MachineState;

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

constexpr const char* kMissingParameters =
    "One or more essential parameters were not entered.\n"
    "Verify the required parameters, and reenter them.\n";

// The adapter's list and source for one family, so both families share the
// rules below.
struct DnsList {
    // Server addresses are held as text for both families; IPv4 ones are converted in Read and
    // Write.
    std::vector<std::string> servers;
    // This is true when the adapter takes its servers from DHCP rather than from this list.
    bool fromDhcp = true;
};

// Copies the family's list out. IPv6 entries are already text, and IPv4 ones are formatted from
// the stored addresses.
DnsList Read(const Adapter& adapter, bool ipv6) {
    if (ipv6) {
        return DnsList{adapter.ipv6DnsServers, adapter.ipv6DnsFromDhcp};
    }
    DnsList list;
    for (platform::Ipv4Address server : adapter.staticDnsServers) {
        list.servers.push_back(platform::FormatIpv4(server));
    }
    list.fromDhcp = adapter.dnsFromDhcp;
    return list;
}

// Stores the list back. For IPv4, each entry is parsed and dereferenced, which needs every entry
// to be IPv4 text, as Read produces and as ValidServer checks before an add or a static set.
void Write(Adapter& adapter, bool ipv6, const DnsList& list) {
    if (ipv6) {
        adapter.ipv6DnsServers = list.servers;
        adapter.ipv6DnsFromDhcp = list.fromDhcp;
        return;
    }
    adapter.staticDnsServers.clear();
    for (const std::string& server : list.servers) {
        adapter.staticDnsServers.push_back(*platform::ParseIpv4(server));
    }
    adapter.dnsFromDhcp = list.fromDhcp;
}

// IPv6 text is checked only for a colon plus hex digits, colons and dots, so "fe80::1" passes and
// "fe80" fails. IPv4 text must parse.
bool ValidServer(const std::string& text, bool ipv6) {
    if (ipv6) {
        return text.find(':') != std::string::npos &&
               text.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos;
    }
    return platform::ParseIpv4(text).has_value();
}

// An empty value counts as valid because the parameter is optional.
bool ValidChoice(const std::string& value, std::initializer_list<const char*> choices) {
    return value.empty() || std::any_of(choices.begin(), choices.end(), [&](const char* choice) {
               return SameText(value, choice);
           });
}

}  // namespace

// Parameters are checked first. Then one ChangeMachine call reads the family's list, edits it and
// writes it back only on the success paths.
int RunNetshDns(bool ipv6, const std::string& verb, const std::vector<std::string>& parameters,
                ProgramIo io) {
    // The key order for each verb decides which bare token fills which slot. Any verb other than
    // set or add uses the delete keys.
    std::vector<std::string_view> keys;
    if (verb == "set") {
        keys = {"name", "source", "address", "register", "validate"};
    } else if (verb == "add") {
        keys = {"name", "address", "index", "validate"};
    } else {
        keys = {"name", "address", "validate"};
    }
    auto values = AssignParameters(parameters, keys);
    if (!values) {
        io.err << "The parameter is incorrect.\n";
        return kFailure;
    }
    auto& v = *values;
    if (v[0].empty() || (verb != "set" && v[1].empty()) || (verb == "set" && v[1].empty())) {
        io.err << kMissingParameters;
        return kFailure;
    }
    // validate sits in a different slot for each verb: 4 for set, 3 for add and 2 for delete.
    std::string validate = verb == "set" ? v[4] : (verb == "add" ? v[3] : v[2]);
    if (!ValidChoice(validate, {"yes", "no"}) ||
        (verb == "set" && (!ValidChoice(v[1], {"static", "dhcp"}) ||
                           !ValidChoice(v[3], {"none", "primary", "both"})))) {
        io.err << "The parameter is incorrect.\n";
        return kFailure;
    }
    // The index is 1-based; 0 stands for no index here and is refused when typed.
    std::size_t index = 0;  // 0: at the end
    if (verb == "add" && !v[2].empty()) {
        auto [end, error] = std::from_chars(v[2].data(), v[2].data() + v[2].size(), index);
        if (error != std::errc() || end != v[2].data() + v[2].size() || index == 0) {
            io.err << "The parameter is incorrect.\n";
            return kFailure;
        }
    }
    // For set, slot 1 is the source and the address is in slot 2. For add and delete, the address
    // is in slot 1.
    const std::string& address = verb == "set" ? v[2] : v[1];
    bool staticSet = verb == "set" && SameText(v[1], "static");
    bool deleteAll = verb == "delete" && SameText(address, "all");
    bool noServer = staticSet && SameText(address, "none");
    if (staticSet && address.empty()) {
        io.err << kMissingParameters;
        return kFailure;
    }
    // A set with source=dhcp needs no address. "all" for delete and "none" for a static set also
    // skip this check.
    if ((staticSet || verb != "set") && !deleteAll && !noServer && !ValidServer(address, ipv6)) {
        io.err << "The following command was not found: " << address << ".\n";
        return kFailure;
    }
    return ChangeMachine([&](MachineState& machine) {
        Adapter* adapter = FindInterface(machine, v[0]);
        if (adapter == nullptr) {
            io.err << "The filename, directory name, or volume label syntax is incorrect.\n";
            return kFailure;
        }
        DnsList list = Read(*adapter, ipv6);
        if (verb == "set") {
            list.servers.clear();
            // Set always empties the list. A static set with an address leaves just that server,
            // "none" leaves no servers, and dhcp leaves no servers with fromDhcp true.
            list.fromDhcp = !staticSet;
            if (staticSet && !noServer) {
                list.servers.push_back(address);
            }
        } else if (verb == "add") {
            // The first add on a DHCP adapter starts a fresh static list, dropping the servers
            // that came from DHCP.
            if (list.fromDhcp) {
                list.servers.clear();
                list.fromDhcp = false;
            }
            // Duplicates are found by exact text, so the same server written differently is not
            // caught.
            if (std::find(list.servers.begin(), list.servers.end(), address) !=
                list.servers.end()) {
                io.err << "The object is already in the list.\n";
                return kFailure;
            }
            // With [a, b], index=1 inserts at the front, index=2 inserts between them, and index=9
            // is clamped to the end.
            std::size_t at =
                index == 0 ? list.servers.size() : std::min(index - 1, list.servers.size());
            list.servers.insert(list.servers.begin() + static_cast<std::ptrdiff_t>(at), address);
        } else if (deleteAll) {
            // Without static servers the adapter uses what DHCP hands out.
            list.servers.clear();
            list.fromDhcp = true;
        } else {
            auto found = std::find(list.servers.begin(), list.servers.end(), address);
            // A single delete fails while the list comes from DHCP, even when the text is in it.
            if (list.fromDhcp || found == list.servers.end()) {
                io.err << "The system cannot find the file specified.\n";
                return kFailure;
            }
            list.servers.erase(found);
        }
        Write(*adapter, ipv6, list);
        return kSuccess;
    });
}

}  // namespace tarnvel::winsim_tools
