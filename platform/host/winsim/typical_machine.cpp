/*
 * Builds the machine states that the emulator starts from. FreshMachine adds the loopback adapter,
 * its ::1 host route and two registry keys with no values. TypicalHomeMachine starts from
 * FreshMachine and adds a DHCP Wi-Fi adapter, its IPv4 and IPv6 routes, a device record and a
 * network profile key.
 */
#include "platform/host/winsim/typical_machine.h"

#include "platform/host/winsim/machine_rules.h"

namespace tarnvel::platform::winsim {
namespace {

constexpr Ipv4Address kLoopback = 0x7F000001;     // 127.0.0.1
constexpr Ipv4Address kHomeAddress = 0xC0A80117;  // 192.168.1.23
constexpr Ipv4Address kHomeGateway = 0xC0A80101;  // 192.168.1.1

// Appends a key with no values and does not check whether the path is already present.
void AddKey(MachineState& machine, const std::string& path) {
    machine.registry.push_back(RegistryKey{path, {}});
}

}  // namespace

MachineState FreshMachine() {
    MachineState machine;
    Adapter loopback;
    loopback.name = "Loopback Pseudo-Interface 1";
    loopback.ifIndex = 1;
    loopback.type = AdapterType::SoftwareLoopback;
    // The literal must parse, because the result is dereferenced without a check.
    loopback.guid = *ParseGuid("{6B7C4D1E-0A9F-11EB-8C3D-806E6F6E6963}");
    loopback.ipv4Addresses = {Ipv4Prefix{kLoopback, 8}};
    loopback.ipv6Addresses = {"::1"};
    loopback.dnsFromDhcp = false;
    // The loopback adapter has been moved into the call, so its index is read from the adapter
    // that AddAdapter returns.
    Adapter& added = AddAdapter(machine, std::move(loopback));
    // Host route for ::1 (prefix length 128) on the loopback interface, with the unspecified next
    // hop "::".
    machine.ipv6Routes.push_back(Ipv6Route{"::1", 128, added.ifIndex, "::"});
    AddKey(machine, "SYSTEM\\CurrentControlSet\\Services\\Dnscache\\Parameters");
    AddKey(machine, kProfilesKey);
    return machine;
}

MachineState TypicalHomeMachine() {
    MachineState machine = FreshMachine();
    // Set before the Wi-Fi adapter is added; that adapter leaves ifIndex unset, and its index is
    // read back from AddAdapter's result.
    machine.nextIfIndex = 12;
    Adapter wifi;
    wifi.name = "Wi-Fi";
    wifi.type = AdapterType::Wifi;
    wifi.guid = *ParseGuid("{A1B2C3D4-5E6F-4A7B-8C9D-0E1F2A3B4C5D}");
    wifi.deviceInstanceId = "PCI\\VEN_8086&DEV_2723&SUBSYS_00848086&REV_1A\\4&2D5A3C0F&0&00E0";
    wifi.physical = true;
    wifi.dhcpEnabled = true;
    wifi.ipv4Addresses = {Ipv4Prefix{kHomeAddress, 24}};
    wifi.ipv6Addresses = {"2001:db8:1:0:5c2a:3bff:fe4d:1a2b", "fe80::5c2a:3bff:fe4d:1a2b"};
    wifi.dhcpGateway = kHomeGateway;
    wifi.dhcpDnsServers = {kHomeGateway};
    Adapter& added = AddAdapter(machine, std::move(wifi));
    std::uint32_t ifIndex = added.ifIndex;
    // A destination of 0 with a prefix of 0 makes this the IPv4 default route via the home gateway
    // on the Wi-Fi interface, tagged with DHCP origin.
    machine.ipv4Routes.push_back(Ipv4Route{0, 0, kHomeGateway, ifIndex, 0, RouteOrigin::Dhcp});
    // IPv6 default route (::/0) via the link-local router fe80::1, followed by the on-link
    // 2001:db8:1::/64 prefix with no next hop.
    machine.ipv6Routes.push_back(Ipv6Route{"::", 0, ifIndex, "fe80::1"});
    machine.ipv6Routes.push_back(Ipv6Route{"2001:db8:1::", 64, ifIndex, "::"});
    // The device record is keyed by the same device instance id as the adapter just added.
    machine.devices.push_back(DeviceRecord{machine.adapters.back().deviceInstanceId,
                                           "Intel(R) Wi-Fi 6 AX200 160MHz",
                                           "Intel(R) Wi-Fi 6 AX200 160MHz", NetworkDeviceClass()});
    // The profile is a subkey of the profiles key that FreshMachine created, and it holds a string
    // value named ProfileName.
    std::string profile = std::string(kProfilesKey) + "\\{8E2F1A6C-3B4D-4C5E-9F70-1A2B3C4D5E6F}";
    machine.registry.push_back(RegistryKey{
        profile,
        {RegistryEntry{"ProfileName", RegistryValue{RegistryType::String, 0, "HomeNet"}}}});
    return machine;
}

}  // namespace tarnvel::platform::winsim
