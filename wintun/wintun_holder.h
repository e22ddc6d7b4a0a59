#pragma once
// The persistent Wintun adapter "Tarnvel": kept open across VPN sessions so
// that it keeps one GUID (one network profile, one set of interface settings)
// and a connect never waits for Windows to install a device. Also removes the
// adapters that crashed runs, older versions or tun2socks left behind, and
// names the adapter's network profile "Tarnvel Network".

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/device_tree.h"
#include "platform/wintun_library.h"

namespace tarnvel::wintun {

// The GUID the persistent adapter is created with; device instance ids hold
// it without braces.
inline constexpr std::string_view kPersistentAdapterGuid = "3C1F7A52-9D4E-4E01-9A11-6B2D8C0E5F14";
inline constexpr std::string_view kNetworkProfileName = "Tarnvel Network";

// The orphan rule: whether the device purge removes `device`. With
// `protectPersistent` the persistent adapter (its GUID in the instance id) is
// kept; devices of another VPN product ("ExpressVPN" in the instance id) are
// always kept.
bool IsOrphanDevice(const platform::DeviceNode& device, bool protectPersistent);

class WintunHolder {
  public:
    // What the holder reaches outside itself; tests replace parts of it.
    struct Ports {
        std::function<std::string()> findWintunDll;  // empty when not installed
        std::function<platform::WintunLoadResult(const std::string&)> loadLibrary;
        std::function<void(std::uint32_t milliseconds)> sleep;
    };
    static Ports DefaultPorts();

    explicit WintunHolder(Ports ports = DefaultPorts());
    // Closes the adapter if one is open and frees the library.
    ~WintunHolder();
    WintunHolder(const WintunHolder&) = delete;
    WintunHolder& operator=(const WintunHolder&) = delete;

    // The process-wide holder, created on first use.
    static WintunHolder& Instance();
    // Tests only: destroys the process-wide holder (closing its adapter) so
    // that the next Instance() starts fresh on a new emulated machine. No
    // other thread may be using the holder.
    static void ResetInstance();

    // Loads wintun.dll if needed, then opens the adapter "Tarnvel" or creates
    // it with the persistent GUID. True when the adapter is open. A second call
    // while it is open makes no Wintun call and logs nothing.
    bool EnsureAdapter();

    // Removes orphaned adapter devices, keeping the persistent one. Returns the
    // number removed; sleeps 200 ms after removing any. Takes no lock.
    int PurgeOrphans();

    // Closes the persistent adapter and removes every "Tarnvel" Wintun device
    // (the persistent one included), so that Xray can create its own adapter
    // of that name. Returns the number removed.
    int ReleaseForXrayTun();

    // Names every network profile (Network List Manager and the registry's
    // profile list) whose name satisfies the tunnel adapter name rule
    // "Tarnvel Network". Failures are skipped quietly.
    void RenameNetworkProfile();

    // True while the persistent adapter is open.
    bool HoldsAdapter();

  private:
    bool LoadLibraryLocked();
    int PurgeDevices(bool protectPersistent);

    Ports ports_;
    std::mutex lock_;
    platform::WintunAdapterHandle adapter_;
    std::unique_ptr<platform::WintunLibrary> library_;
};

}  // namespace tarnvel::wintun
