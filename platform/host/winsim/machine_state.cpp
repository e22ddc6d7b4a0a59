/*
 * Lookups over the emulated machine and the DNS servers an adapter ends up using.
 */
#include "platform/host/winsim/machine_state.h"

namespace tarnvel::platform::winsim {

std::vector<Ipv4Address> Adapter::EffectiveDnsServers() const {
    // With dnsFromDhcp off the static list applies; with it on, DHCP servers count only while DHCP
    // is enabled, otherwise the adapter has none.
    if (!dnsFromDhcp) {
        return staticDnsServers;
    }
    return dhcpEnabled ? dhcpDnsServers : std::vector<Ipv4Address>{};
}

// Linear search returning the first adapter with that index; the pointer stays valid only until
// adapters is changed.
Adapter* MachineState::FindAdapter(std::uint32_t ifIndex) {
    for (Adapter& adapter : adapters) {
        if (adapter.ifIndex == ifIndex) {
            return &adapter;
        }
    }
    return nullptr;
}

const Adapter* MachineState::FindAdapter(std::uint32_t ifIndex) const {
    for (const Adapter& adapter : adapters) {
        if (adapter.ifIndex == ifIndex) {
            return &adapter;
        }
    }
    return nullptr;
}

Adapter* MachineState::FindAdapterByName(const std::string& name) {
    for (Adapter& adapter : adapters) {
        if (adapter.name == name) {
            return &adapter;
        }
    }
    return nullptr;
}

Adapter* MachineState::FindAdapterByGuid(const Guid& guid) {
    for (Adapter& adapter : adapters) {
        if (adapter.guid == guid) {
            return &adapter;
        }
    }
    return nullptr;
}

Guid NetworkDeviceClass() {
    return Guid{0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
}

}  // namespace tarnvel::platform::winsim
