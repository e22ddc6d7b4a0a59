// Network adapter devices through SetupAPI.

#include "platform/device_tree.h"

#include "platform/win32/windows_api.h"

#include <cfgmgr32.h>
#include <setupapi.h>

#include "platform/win32/wide_text.h"

namespace tarnvel::platform {
namespace {

// GUID_DEVCLASS_NET {4D36E972-E325-11CE-BFC1-08002BE10318}.
const GUID kNetworkClass = {
    0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// An HDEVINFO list, destroyed with SetupDiDestroyDeviceInfoList.
class DeviceList {
  public:
    // Takes over a list from SetupDiGetClassDevsW or SetupDiCreateDeviceInfoList; copying is
    // deleted so the list is destroyed exactly once.
    explicit DeviceList(HDEVINFO list) : list_(list) {}
    ~DeviceList() {
        if (valid()) {
            ::SetupDiDestroyDeviceInfoList(list_);
        }
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    // SetupDi calls fail with INVALID_HANDLE_VALUE; null is treated the same so the destructor
    // never passes either on.
    [[nodiscard]] bool valid() const { return list_ != INVALID_HANDLE_VALUE && list_ != nullptr; }
    [[nodiscard]] HDEVINFO get() const { return list_; }

  private:
    HDEVINFO list_;
};

// SetupDiGetDeviceRegistryPropertyW into a zeroed 512-byte buffer; empty
// when it cannot be read.
std::string ReadProperty(HDEVINFO list, SP_DEVINFO_DATA& device, DWORD property) {
    // 256 wide characters are 512 bytes; the size handed over is one character less, so the last
    // zero survives and Narrow finds a terminator even for a property stored without one.
    wchar_t buffer[256] = {};
    if (!::SetupDiGetDeviceRegistryPropertyW(list, &device, property, nullptr,
                                             reinterpret_cast<BYTE*>(buffer),
                                             sizeof buffer - sizeof(wchar_t), nullptr)) {
        return {};
    }
    return win32::Narrow(buffer);
}

}  // namespace

std::optional<std::vector<DeviceNode>> ListNetworkDevices(std::uint32_t* error) {
    if (error != nullptr) {
        *error = 0;
    }
    // Flags 0 leave out DIGCF_PRESENT, so installed adapters that are not attached are listed too;
    // DeviceNode::present tells them apart.
    DeviceList list(::SetupDiGetClassDevsW(&kNetworkClass, nullptr, nullptr, 0));
    if (!list.valid()) {
        if (error != nullptr) {
            *error = ::GetLastError();
        }
        return std::nullopt;
    }
    std::vector<DeviceNode> nodes;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    // The walk ends at the first failing SetupDiEnumDeviceInfo, normally ERROR_NO_MORE_ITEMS past
    // the last device; the nodes gathered so far are returned and no error is set.
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(list.get(), index, &device); ++index) {
        DeviceNode node;
        node.friendlyName = ReadProperty(list.get(), device, SPDRP_FRIENDLYNAME);
        node.description = ReadProperty(list.get(), device, SPDRP_DEVICEDESC);
        wchar_t id[512] = {};
        // 511 of 512 characters, keeping room for the zero; an id that does not fit leaves
        // instanceId empty.
        if (::SetupDiGetDeviceInstanceIdW(list.get(), &device, id, 511, nullptr)) {
            node.instanceId = win32::Narrow(id);
        }
        ULONG status = 0;
        ULONG problem = 0;
        // Present means only that CM_Get_DevNode_Status succeeded; the status and problem bits are
        // not inspected.
        node.present = ::CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0) == CR_SUCCESS;
        nodes.push_back(std::move(node));
        // Reset with cbSize before the next index, as SetupDiEnumDeviceInfo requires.
        device = SP_DEVINFO_DATA{};
        device.cbSize = sizeof device;
    }
    return nodes;
}

std::uint32_t RemoveNetworkDevice(const std::string& instanceId) {
    // A list of no particular class that will hold just the one device opened by its instance id.
    DeviceList list(::SetupDiCreateDeviceInfoList(nullptr, nullptr));
    if (!list.valid()) {
        return ::GetLastError();
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!::SetupDiOpenDeviceInfoW(list.get(), win32::Widen(instanceId).c_str(), nullptr, 0,
                                  &device)) {
        return ::GetLastError();
    }
    SP_REMOVEDEVICE_PARAMS params{};
    params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    params.ClassInstallHeader.InstallFunction = DIF_REMOVE;
    // Global scope removes the device from every hardware profile, so HwProfile is not used.
    params.Scope = DI_REMOVEDEVICE_GLOBAL;
    params.HwProfile = 0;
    if (!::SetupDiSetClassInstallParamsW(list.get(), &device, &params.ClassInstallHeader,
                                         sizeof params)) {
        return ::GetLastError();
    }
    // The class installer does the removal with the parameters set above; each failed step returns
    // its own GetLastError, success returns kDeviceRemoved.
    if (!::SetupDiCallClassInstaller(DIF_REMOVE, list.get(), &device)) {
        return ::GetLastError();
    }
    return kDeviceRemoved;
}

}  // namespace tarnvel::platform
