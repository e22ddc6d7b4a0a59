/*
 * Implements the tarnvel-winsim inspector. "init" and "reset" replace the stored emulated machine
 * with the typical home machine or with one without a network; "init" also links this program into
 * the system folder under every name in kSystemProgramNames. "show" checks the view name against
 * kViews before the state file is read, so bad usage never touches the file. It then loads the
 * machine through InspectMachine and prints one view, or all of them, each through its own Show
 * function writing plain text to the given stream.
 */
#include "tools/winsim/inspector.h"

#include <filesystem>

#include "platform/host/winsim/machine_rules.h"
#include "platform/host/winsim/machine_store.h"
#include "platform/host/winsim/registry_keys.h"
#include "platform/host/winsim/typical_machine.h"
#include "platform/paths.h"

namespace tarnvel::winsim_tools {
namespace {

using platform::FormatGuid;
using platform::FormatIpv4;
using platform::winsim::MachineState;

// Printed to standard error for any command that is neither init, reset nor a known "show <view>".
constexpr const char* kUsage =
    "usage: tarnvel-winsim show routes|adapters|dns|wfp|registry|firewall|proxy|devices|profiles"
    "|all\n"
    "       tarnvel-winsim init     build the typical home machine and install the system "
    "programs\n"
    "       tarnvel-winsim reset    start over from a machine without a network\n";

// Joins with ", "; an empty list prints "(none)", so no field is left blank.
std::string Join(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text.empty() ? "(none)" : text;
}

std::vector<std::string> Addresses(const std::vector<platform::Ipv4Address>& addresses) {
    std::vector<std::string> items;
    for (platform::Ipv4Address address : addresses) {
        items.push_back(FormatIpv4(address));
    }
    return items;
}

// Tunnel adapters show as "wintun"; a value outside the four cases shows as "?".
const char* TypeName(platform::AdapterType type) {
    switch (type) {
        case platform::AdapterType::Ethernet:
            return "ethernet";
        case platform::AdapterType::Wifi:
            return "wifi";
        case platform::AdapterType::SoftwareLoopback:
            return "loopback";
        case platform::AdapterType::Tunnel:
            return "wintun";
    }
    return "?";
}

// Writes one summary line and three indented lines per adapter, in stored order. The metric shown
// is computed by InterfaceMetric, and "(automatic)" is appended when automaticMetric is set.
void ShowAdapters(const MachineState& m, std::ostream& out) {
    for (const platform::winsim::Adapter& a : m.adapters) {
        std::vector<std::string> ipv4;
        for (const platform::Ipv4Prefix& p : a.ipv4Addresses) {
            ipv4.push_back(FormatIpv4(p.address) + "/" + std::to_string(p.prefixLength));
        }
        // The luid is printed in hex, and std::dec is restored right after, because stream format
        // flags persist and later numbers must stay decimal.
        out << a.name << "  if=" << a.ifIndex << " luid=0x" << std::hex << a.luid << std::dec
            << " type=" << TypeName(a.type) << " " << (a.present ? "present" : "not-present") << " "
            << (a.operUp() ? "up" : "down") << (a.adminEnabled ? "" : " admin-disabled")
            << " dhcp=" << (a.dhcpEnabled ? "yes" : "no")
            << " metric=" << platform::winsim::InterfaceMetric(a)
            << (a.automaticMetric ? " (automatic)" : "") << "\n"
            << "    guid " << FormatGuid(a.guid) << "  device " << a.deviceInstanceId << "\n"
            << "    ipv4 " << Join(ipv4) << "\n"
            << "    ipv6 " << Join(a.ipv6Addresses) << "\n";
    }
}

// IPv4 rows come from SortedIpv4Table, so their order and metric match that table. IPv6 routes
// print in the order stored in the machine.
void ShowRoutes(const MachineState& m, std::ostream& out) {
    out << "IPv4 (sorted as GetIpForwardTable; metric = route + interface)\n";
    for (const platform::Ipv4RouteRow& r : platform::winsim::SortedIpv4Table(m)) {
        out << "  " << FormatIpv4(r.destination) << " mask " << FormatIpv4(r.mask) << " via "
            << FormatIpv4(r.nextHop) << " if=" << r.ifIndex << " metric=" << r.metric << "\n";
    }
    out << "IPv6\n";
    for (const platform::winsim::Ipv6Route& r : m.ipv6Routes) {
        out << "  " << r.prefix << "/" << r.prefixLength << " via " << r.nextHop
            << " if=" << r.ifIndex << "\n";
    }
}

void ShowDns(const MachineState& m, std::ostream& out) {
    for (const platform::winsim::Adapter& a : m.adapters) {
        // IPv4 servers come from EffectiveDnsServers. For IPv6, when the servers come from DHCP,
        // only "(dhcp)" prints instead of a list.
        out << a.name << ": ipv4 " << Join(Addresses(a.EffectiveDnsServers()))
            << (a.dnsFromDhcp ? " (dhcp)" : " (static)") << "; ipv6 "
            << (a.ipv6DnsFromDhcp ? "(dhcp)" : Join(a.ipv6DnsServers)) << "\n";
    }
    out << "resolver cache flushes: " << m.resolverFlushes << "\n";
}

// Prints sessions, providers, sublayers and then filters. Any filter layer other than
// AleAuthConnectV4 is labelled connect-v6, and any action other than Permit is labelled block.
void ShowWfp(const MachineState& m, std::ostream& out) {
    for (const auto& s : m.wfpSessions) {
        out << "session " << s.id << (s.dynamic ? " dynamic" : "") << " pid=" << s.owner.pid
            << "\n";
    }
    for (const auto& p : m.wfpProviders) {
        out << "provider " << FormatGuid(p.key) << " \"" << p.displayName << "\"\n";
    }
    for (const auto& s : m.wfpSublayers) {
        out << "sublayer " << FormatGuid(s.key) << " \"" << s.displayName
            << "\" weight=" << s.weight << "\n";
    }
    for (const auto& record : m.wfpFilters) {
        const platform::WfpFilter& f = record.filter;
        // Only the number of conditions is shown, not the conditions themselves.
        out << "filter " << f.id << " \"" << f.displayName << "\" layer="
            << (f.layer == platform::WfpLayer::AleAuthConnectV4 ? "connect-v4" : "connect-v6")
            << " " << (f.action == platform::WfpAction::Permit ? "permit" : "block")
            << " weight=" << static_cast<unsigned>(f.weight)
            << " sublayer=" << FormatGuid(f.sublayerKey) << " conditions=" << f.conditions.size()
            << "\n";
    }
}

// Every key is shown under HKLM. DWORD values print as numbers; any value that is neither DWORD
// nor String is labelled REG_BINARY and prints its text.
void ShowRegistry(const MachineState& m, std::ostream& out) {
    for (const auto& key : m.registry) {
        out << "HKLM\\" << key.path << "\n";
        for (const auto& v : key.values) {
            out << "    " << v.name << " = ";
            if (v.value.type == platform::RegistryType::Dword) {
                out << "REG_DWORD " << v.value.dword << "\n";
            } else {
                out << (v.value.type == platform::RegistryType::String ? "REG_SZ " : "REG_BINARY ")
                    << v.value.text << "\n";
            }
        }
    }
}

// Handles the firewall, proxy, devices and profiles views; any other name prints nothing.
void ShowRest(const std::string& what, const MachineState& m, std::ostream& out) {
    if (what == "firewall") {
        for (const auto& rule : m.firewallRules) {
            out << "\"" << rule.name << "\"";
            for (const auto& [key, value] : rule.settings) {
                out << " " << key << "=" << value;
            }
            out << "\n";
        }
    } else if (what == "proxy") {
        out << "flags=" << m.proxy.flags << " server=\"" << m.proxy.proxyServer << "\" bypass=\""
            << m.proxy.proxyBypass << "\" change-notices=" << m.proxy.changeNotices << "\n";
    } else if (what == "devices") {
        for (const auto& d : m.devices) {
            out << d.instanceId << "  \"" << d.friendlyName << "\"  \"" << d.description << "\"\n";
        }
    } else if (what == "profiles") {
        // Subkeys and FindKey are called on a copy rather than on the const state passed in.
        MachineState copy = m;
        std::string root = platform::winsim::kProfilesKey;
        for (const std::string& id : platform::winsim::Subkeys(copy, root)) {
            auto* key = platform::winsim::FindKey(copy, root + "\\" + id);
            auto* name =
                key == nullptr ? nullptr : platform::winsim::FindValue(*key, "ProfileName");
            // A profile key without a ProfileName value prints as empty quotes.
            out << id << "  \"" << (name == nullptr ? "" : name->value.text) << "\"\n";
        }
    }
}

// Replaces each name with a symbolic link to selfPath. The error from remove is overwritten by
// create_symlink, so a link that was not there does no harm. The loop stops at the first failure,
// and links made before it stay.
bool InstallSystemPrograms(const std::string& selfPath, ProgramIo io) {
    std::filesystem::path folder = platform::SystemFolder();
    for (const char* name : kSystemProgramNames) {
        std::filesystem::path link = folder / name;
        std::error_code error;
        std::filesystem::remove(link, error);
        std::filesystem::create_symlink(selfPath, link, error);
        if (error) {
            io.err << "tarnvel-winsim: cannot install " << link.string() << ": " << error.message()
                   << "\n";
            return false;
        }
    }
    return true;
}

}  // namespace

int RunInspector(const std::vector<std::string>& arguments, const std::string& selfPath,
                 ProgramIo io) {
    std::string verb = arguments.empty() ? "" : arguments[0];
    if (verb == "init" || verb == "reset") {
        // The usage hint for a damaged state file points here; the state is replaced with a
        // freshly built machine.
        platform::winsim::ReplaceMachine(verb == "init" ? platform::winsim::TypicalHomeMachine()
                                                        : platform::winsim::FreshMachine());
        // The machine is already replaced when installing fails, so exit code 2 leaves the new
        // machine stored.
        if (verb == "init" && !InstallSystemPrograms(selfPath, io)) {
            return 2;
        }
        io.out << (verb == "init" ? "typical home machine ready" : "machine reset") << "\n";
        return 0;
    }
    // The order of kViews is the order in which "show all" prints the views.
    static const std::vector<std::string> kViews = {
        "adapters", "routes", "dns", "wfp", "registry", "firewall", "proxy", "devices", "profiles"};
    // Exactly two arguments are accepted; "show routes extra" is a usage error.
    bool known = arguments.size() == 2 && verb == "show" &&
                 (arguments[1] == "all" ||
                  std::find(kViews.begin(), kViews.end(), arguments[1]) != kViews.end());
    if (!known) {
        io.err << kUsage;
        return 1;
    }
    platform::winsim::MachineInspection inspection = platform::winsim::InspectMachine();
    // When the state cannot be loaded, the file path and the problem are printed, and the command
    // exits with 2 without printing any view.
    if (!inspection.machine) {
        io.err << "tarnvel-winsim: the machine state file " << platform::winsim::MachineStateFile()
               << " cannot be used: " << inspection.problem << "\n"
               << "run `tarnvel-winsim reset` or `tarnvel-winsim init` to start over\n";
        return 2;
    }
    for (const std::string& view : kViews) {
        if (arguments[1] != "all" && arguments[1] != view) {
            continue;
        }
        // Under "all", each view gets a "== <name>" heading so the sections can be told apart.
        if (arguments[1] == "all") {
            io.out << "== " << view << "\n";
        }
        const MachineState& m = *inspection.machine;
        if (view == "adapters") {
            ShowAdapters(m, io.out);
        } else if (view == "routes") {
            ShowRoutes(m, io.out);
        } else if (view == "dns") {
            ShowDns(m, io.out);
        } else if (view == "wfp") {
            ShowWfp(m, io.out);
        } else if (view == "registry") {
            ShowRegistry(m, io.out);
        } else {
            // Firewall, proxy, devices and profiles are handled by ShowRest.
            ShowRest(view, m, io.out);
        }
    }
    return 0;
}

}  // namespace tarnvel::winsim_tools
