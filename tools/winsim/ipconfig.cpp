// ipconfig over the emulated machine: the adapter summary in Windows' own
// layout (the service reads "Default Gateway . . . : x.x.x.x" from it) and
// /flushdns.

#include "platform/host/winsim/machine_store.h"
#include "tools/winsim/system_programs.h"

namespace tarnvel::winsim_tools {
namespace {

using platform::winsim::Adapter;
using platform::winsim::MachineState;

// Starts and ends with blank lines; it is printed before both the flush message and the adapter
// list.
constexpr const char* kHeader = "\nWindows IP Configuration\n\n";

// Tunnel adapters fall to "Unknown adapter". Loopback adapters never reach here, because
// RunIpconfig skips them.
const char* AdapterKind(const Adapter& adapter) {
    switch (adapter.type) {
        case platform::AdapterType::Wifi:
            return "Wireless LAN adapter";
        case platform::AdapterType::Ethernet:
            return "Ethernet adapter";
        default:
            return "Unknown adapter";
    }
}

// A label padded to the colon in column 37: dots in the odd columns after
// the label, blanks in the even ones, as ipconfig writes it.
void Field(std::ostream& out, const std::string& label, const std::string& value) {
    std::string line = "   " + label;
    // Appends a dot at odd lengths and a blank at even ones until 36. "   IPv4 Address" has 15
    // characters, so it gets ". . ." ending in a dot at length 36. A label of 33 characters or
    // more gets no padding.
    while (line.size() < 36) {
        line += line.size() % 2 == 1 ? '.' : ' ';
    }
    out << line << " : " << value << "\n";
}

void Continuation(std::ostream& out, const std::string& value) {
    // 39 blanks equal the 36-character padded label plus " : ", so each extra value lines up under
    // the first.
    out << std::string(39, ' ') << value << "\n";
}

void PrintAdapter(std::ostream& out, const MachineState& machine, const Adapter& adapter,
                  bool all) {
    out << "\n" << AdapterKind(adapter) << " " << adapter.name << ":\n\n";
    // An adapter that is not operationally up shows only its media state and suffix: no addresses,
    // gateway or DNS.
    if (!adapter.operUp()) {
        Field(out, "Media State", "Media disconnected");
        Field(out, "Connection-specific DNS Suffix ", "");
        return;
    }
    Field(out, "Connection-specific DNS Suffix ", "");
    if (all) {
        Field(out, "DHCP Enabled", adapter.dhcpEnabled ? "Yes" : "No");
    }
    // Link-local addresses get the interface as a zone; fe80::1 on ifIndex 12 prints as
    // fe80::1%12.
    std::string zone = "%" + std::to_string(adapter.ifIndex);
    for (const std::string& address : adapter.ipv6Addresses) {
        bool linkLocal = address.starts_with("fe80:");
        Field(out, linkLocal ? "Link-local IPv6 Address" : "IPv6 Address",
              linkLocal ? address + zone : address);
    }
    for (const platform::Ipv4Prefix& prefix : adapter.ipv4Addresses) {
        Field(out, "IPv4 Address", platform::FormatIpv4(prefix.address));
        Field(out, "Subnet Mask", platform::FormatIpv4(platform::PrefixMask(prefix.prefixLength)));
    }
    // IPv6 gateways come first, the IPv4 ones follow on continuation lines.
    std::vector<std::string> gateways;
    for (const platform::winsim::Ipv6Route& route : machine.ipv6Routes) {
        // Only IPv6 default routes (prefix length 0) that have a real next hop count; a next hop
        // of "::" is skipped.
        if (route.ifIndex == adapter.ifIndex && route.prefixLength == 0 && route.nextHop != "::") {
            gateways.push_back(route.nextHop + (route.nextHop.starts_with("fe80:") ? zone : ""));
        }
    }
    for (const platform::winsim::Ipv4Route& route : machine.ipv4Routes) {
        // An IPv4 default route has destination and mask both 0. Every such route on this
        // interface is listed.
        if (route.ifIndex == adapter.ifIndex && route.destination == 0 && route.mask == 0) {
            gateways.push_back(platform::FormatIpv4(route.nextHop));
        }
    }
    // The Default Gateway line always prints, with an empty value when there is no gateway.
    // Further gateways follow on continuation lines.
    Field(out, "Default Gateway", gateways.empty() ? "" : gateways.front());
    for (std::size_t i = 1; i < gateways.size(); ++i) {
        Continuation(out, gateways[i]);
    }
    if (all) {
        // Only with /all; an adapter without effective DNS servers gets no DNS line at all.
        std::vector<platform::Ipv4Address> servers = adapter.EffectiveDnsServers();
        for (std::size_t i = 0; i < servers.size(); ++i) {
            if (i == 0) {
                Field(out, "DNS Servers", platform::FormatIpv4(servers[i]));
            } else {
                Continuation(out, platform::FormatIpv4(servers[i]));
            }
        }
    }
}

}  // namespace

int RunIpconfig(const std::vector<std::string>& arguments, ProgramIo io) {
    bool all = false;
    // /flushdns only raises the flush counter in the stored machine; nothing is printed about the
    // adapters.
    if (arguments.size() == 1 && SameText(arguments[0], "/flushdns")) {
        platform::winsim::UpdateMachine([](MachineState& machine) {
            ++machine.resolverFlushes;
            return true;
        });
        io.out << kHeader << "Successfully flushed the DNS Resolver Cache.\n";
        return 0;
    }
    if (arguments.size() == 1 && SameText(arguments[0], "/all")) {
        all = true;
    } else if (!arguments.empty()) {
        io.out << "\nError: unrecognized or incomplete command line.\n\n"
                  "USAGE:\n    ipconfig [/allcompartments] [/? | /all | /flushdns]\n";
        return 1;
    }
    // The machine is read once, and every adapter and route shown comes from this single copy.
    MachineState machine = platform::winsim::ReadMachine();
    io.out << kHeader;
    for (const Adapter& adapter : machine.adapters) {
        // Adapters that are not present, and loopback adapters, are left out of the listing.
        if (adapter.present && adapter.type != platform::AdapterType::SoftwareLoopback) {
            PrintAdapter(io.out, machine, adapter, all);
        }
    }
    return 0;
}

}  // namespace tarnvel::winsim_tools
