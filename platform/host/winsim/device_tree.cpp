// SetupAPI enumeration and removal over the emulated machine.

#include "platform/device_tree.h"

#include <algorithm>
#include <cctype>

#include "platform/host/winsim/machine_rules.h"
#include "platform/host/winsim/machine_store.h"

namespace tarnvel::platform {

std::optional<std::vector<DeviceNode>> ListNetworkDevices(std::uint32_t* error) {
    // The emulated enumeration does not fail here, so the error slot is cleared and a list,
    // possibly empty, is returned.
    if (error != nullptr) {
        *error = 0;
    }
    winsim::MachineState machine = winsim::ReadMachine();
    std::vector<DeviceNode> nodes;
    for (const winsim::DeviceRecord& device : machine.devices) {
        if (device.classGuid != winsim::NetworkDeviceClass()) {
            continue;
        }
        // A device counts as present only while some present adapter carries its instance id, so a
        // Wintun device whose adapter has no open handle is listed as not present.
        bool present = std::any_of(
            machine.adapters.begin(), machine.adapters.end(), [&](const winsim::Adapter& adapter) {
                return adapter.present && adapter.deviceInstanceId == device.instanceId;
            });
        nodes.push_back(
            DeviceNode{device.instanceId, device.friendlyName, device.description, present});
    }
    return nodes;
}

std::uint32_t RemoveNetworkDevice(const std::string& instanceId) {
    // Stays kNoSuchDeviceInstance when no device matches, and the lambda then returns false to
    // report that nothing changed.
    std::uint32_t status = kNoSuchDeviceInstance;
    winsim::UpdateMachine([&](winsim::MachineState& machine) {
        // Instance ids compare without regard to case, as the PnP manager does.
        auto same = [&](const std::string& other) {
            // Lengths are compared first because std::equal with three iterators reads as many
            // characters of instanceId as other has.
            return other.size() == instanceId.size() &&
                   std::equal(other.begin(), other.end(), instanceId.begin(),
                              [](char a, char b) { return std::tolower(a) == std::tolower(b); });
        };
        auto device =
            std::find_if(machine.devices.begin(), machine.devices.end(),
                         [&](const winsim::DeviceRecord& d) { return same(d.instanceId); });
        if (device == machine.devices.end()) {
            return false;
        }
        // Only the first matching device record is erased.
        machine.devices.erase(device);
        // Handles and routes are removed by the adapter's ifIndex before the adapters themselves
        // are erased below, since the index is only reachable through the adapter record.
        for (const winsim::Adapter& adapter : machine.adapters) {
            if (same(adapter.deviceInstanceId)) {
                std::uint32_t ifIndex = adapter.ifIndex;
                std::erase_if(machine.wintunHandles, [&](const winsim::WintunHandleRecord& h) {
                    return h.ifIndex == ifIndex;
                });
                std::erase_if(machine.ipv4Routes,
                              [&](const winsim::Ipv4Route& r) { return r.ifIndex == ifIndex; });
                std::erase_if(machine.ipv6Routes,
                              [&](const winsim::Ipv6Route& r) { return r.ifIndex == ifIndex; });
            }
        }
        // Every adapter of the device goes, not only the first one.
        std::erase_if(machine.adapters, [&](const winsim::Adapter& adapter) {
            return same(adapter.deviceInstanceId);
        });
        status = kDeviceRemoved;
        return true;
    });
    return status;
}

}  // namespace tarnvel::platform
