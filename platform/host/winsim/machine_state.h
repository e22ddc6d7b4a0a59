#pragma once
// The emulated Windows machine: everything the service can read or change
// that only Windows has. One value of MachineState is the whole machine; the
// store (machine_store.h) keeps it in a file that every process shares.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ip_helper.h"
#include "platform/network_types.h"
#include "platform/registry.h"
#include "platform/wfp_engine.h"

namespace tarnvel::platform::winsim {

// A process as the machine records it: its id and its start time, so that a
// recycled id never counts as the same process.
struct ProcessIdentity {
    std::int64_t pid = 0;
    std::uint64_t startTime = 0;
    friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

struct Adapter {
    std::string name;  // friendly name
    std::uint32_t ifIndex = 0;
    std::uint64_t luid = 0;
    AdapterType type = AdapterType::Ethernet;
    Guid guid;
    std::string deviceInstanceId;  // empty for the loopback adapter
    bool physical = false;         // a hardware device (not Wintun, not loopback)
    bool present = true;           // Wintun: while a handle is open
    bool adminEnabled = true;
    bool mediaConnected = true;
    bool dhcpEnabled = false;
    std::vector<Ipv4Prefix> ipv4Addresses;
    std::vector<std::string> ipv6Addresses;
    std::optional<Ipv4Address> dhcpGateway;     // what DHCP hands out
    std::vector<Ipv4Address> dhcpDnsServers;    // what DHCP hands out
    std::vector<Ipv4Address> staticDnsServers;  // netsh ... static / add dns
    bool dnsFromDhcp = true;                    // use dhcpDnsServers
    std::vector<std::string> ipv6DnsServers;    // static IPv6 servers
    bool ipv6DnsFromDhcp = true;
    std::uint32_t interfaceMetric = 0;
    bool automaticMetric = true;

    [[nodiscard]] bool operUp() const { return present && adminEnabled && mediaConnected; }
    // The IPv4 DNS servers the adapter uses now.
    [[nodiscard]] std::vector<Ipv4Address> EffectiveDnsServers() const;
};

enum class RouteOrigin : std::uint8_t {
    System,  // connected, host, broadcast and multicast routes (MIB_IPPROTO_LOCAL)
    Manual,  // route ADD, netsh add route (MIB_IPPROTO_NETMGMT)
    Dhcp,    // the default route a DHCP lease installs
};

struct Ipv4Route {
    Ipv4Address destination = 0;
    Ipv4Address mask = 0;
    Ipv4Address nextHop = 0;  // the interface address for on-link routes
    std::uint32_t ifIndex = 0;
    std::uint32_t routeMetric = 0;
    RouteOrigin origin = RouteOrigin::Manual;
};

struct Ipv6Route {
    std::string prefix;
    unsigned prefixLength = 0;
    std::uint32_t ifIndex = 0;
    std::string nextHop;
};

struct RegistryEntry {
    std::string name;  // as first written
    RegistryValue value;
};

struct RegistryKey {
    std::string path;  // as first created
    std::vector<RegistryEntry> values;
};

struct WfpProviderRecord {
    Guid key;
    std::string displayName;
    std::uint64_t session = 0;  // the dynamic session that owns it, 0 when none
};

struct WfpSublayerRecord {
    Guid key;
    std::string displayName;
    std::uint16_t weight = 0;
    std::optional<Guid> providerKey;
    std::uint64_t session = 0;
};

struct WfpFilterRecord {
    WfpFilter filter;
    std::uint64_t session = 0;
};

struct WfpSessionRecord {
    std::uint64_t id = 0;
    bool dynamic = false;
    ProcessIdentity owner;
};

struct DeviceRecord {
    std::string instanceId;
    std::string friendlyName;
    std::string description;
    Guid classGuid;
};

struct FirewallRule {
    std::string name;
    // The rule's settings as given (dir, action, protocol, localport, ...),
    // keys in lower case, in the order they were given.
    std::vector<std::pair<std::string, std::string>> settings;
};

struct ProxySettings {
    std::uint32_t flags = 1;  // PROXY_TYPE_DIRECT
    std::string proxyServer;
    std::string proxyBypass;
    std::uint64_t changeNotices = 0;  // INTERNET_OPTION_SETTINGS_CHANGED calls
};

struct WintunHandleRecord {
    std::uint64_t handle = 0;
    std::uint32_t ifIndex = 0;
    ProcessIdentity owner;
};

// A tun2socks bridge: traffic routed into `adapterName` comes out of this
// SOCKS endpoint while the owning process lives.
struct BridgeRecord {
    std::string adapterName;
    std::string socksHost;
    std::uint16_t socksPort = 0;
    ProcessIdentity owner;
};

struct MachineState {
    std::vector<Adapter> adapters;
    std::vector<Ipv4Route> ipv4Routes;
    std::vector<Ipv6Route> ipv6Routes;
    std::vector<RegistryKey> registry;
    std::vector<WfpProviderRecord> wfpProviders;
    std::vector<WfpSublayerRecord> wfpSublayers;
    std::vector<WfpFilterRecord> wfpFilters;
    std::vector<WfpSessionRecord> wfpSessions;
    std::vector<DeviceRecord> devices;
    std::vector<FirewallRule> firewallRules;
    ProxySettings proxy;
    std::vector<WintunHandleRecord> wintunHandles;
    std::vector<BridgeRecord> bridges;
    std::uint64_t resolverFlushes = 0;
    std::uint32_t nextIfIndex = 2;
    std::uint64_t nextLuidIndex = 32769;
    std::uint64_t nextWfpId = 70000;
    std::uint64_t nextHandle = 1;

    Adapter* FindAdapter(std::uint32_t ifIndex);
    Adapter* FindAdapterByName(const std::string& name);
    Adapter* FindAdapterByGuid(const Guid& guid);
    [[nodiscard]] const Adapter* FindAdapter(std::uint32_t ifIndex) const;
};

// Network adapter setup class {4D36E972-E325-11CE-BFC1-08002BE10318}.
Guid NetworkDeviceClass();

}  // namespace tarnvel::platform::winsim
