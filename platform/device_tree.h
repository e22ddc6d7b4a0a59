#pragma once
// SetupAPI enumeration and removal of network adapter devices.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnvel::platform {

// One device of the network adapter setup class.
struct DeviceNode {
    std::string instanceId;    // SetupDiGetDeviceInstanceIdW, UTF-8
    std::string friendlyName;  // SPDRP_FRIENDLYNAME, empty when unreadable
    std::string description;   // SPDRP_DEVICEDESC, empty when unreadable
    bool present = false;
};

// SetupDiGetClassDevsW(GUID_DEVCLASS_NET, flags 0): every network adapter
// device, present or not. Empty on failure (with the status in `error`).
std::optional<std::vector<DeviceNode>> ListNetworkDevices(std::uint32_t* error = nullptr);

// The status of a device removal that succeeded.
inline constexpr std::uint32_t kDeviceRemoved = 0;
// ERROR_NO_SUCH_DEVINST: the device no longer exists.
inline constexpr std::uint32_t kNoSuchDeviceInstance = 0xE000020B;

// SetupDiOpenDeviceInfoW + SetClassInstallParams(DIF_REMOVE, global) +
// SetupDiCallClassInstaller(DIF_REMOVE). A present adapter of the device
// leaves the adapter list. Returns 0 or the failing status.
std::uint32_t RemoveNetworkDevice(const std::string& instanceId);

}  // namespace tarnvel::platform
