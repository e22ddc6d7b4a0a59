/*
 * Keeps one process-wide Wintun adapter open and removes leftover adapter devices. Instance()
 * creates the single holder lazily under a global lock. EnsureAdapter then works under the
 * holder's own lock_: it loads the library through the Ports callbacks and opens the adapter by
 * the tunnel name, or creates it with the fixed GUID. adapter_ and library_ are the shared state
 * it fills. PurgeOrphans and ReleaseForXrayTun list the network devices and remove those
 * IsOrphanDevice selects; ReleaseForXrayTun first closes the held adapter so that its device can
 * go too.
 */
#include "wintun/wintun_holder.h"

#include <chrono>
#include <thread>
#include <vector>

#include "log/tunnel_log.h"
#include "platform/network_types.h"
#include "wintun/tunnel_adapter_name.h"
#include "xrayconfig/component_discovery.h"

namespace tarnvel::wintun {
namespace {

constexpr std::string_view kWintunDeviceMarker = "SWD\\Wintun\\";
constexpr std::string_view kOtherVpnMarker = "ExpressVPN";
constexpr std::string_view kTun2SocksMarker = "tun2socks";

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Substring search that ignores the case of ASCII letters only.
bool ContainsIgnoringAsciiCase(std::string_view text, std::string_view part) {
    if (part.size() > text.size()) {
        return false;
    }
    // Tries every start where the part still fits. For text "ab" and part "B" the starts are 0 and
    // 1, and the match is found at 1. An empty part matches any text, because the inner loop ends
    // at once with i equal to zero.
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < part.size() && AsciiLower(text[at + i]) == AsciiLower(part[i])) {
            ++i;
        }
        if (i == part.size()) {
            return true;
        }
    }
    return false;
}

platform::Guid PersistentGuid() {
    // The optional is dereferenced directly, so kPersistentAdapterGuid must stay a string that
    // ParseGuid accepts.
    return *platform::ParseGuid(kPersistentAdapterGuid);
}

// Function-local statics are built on the first call. Their lock is distinct from each holder's
// lock_, so ResetInstance can destroy a holder whose destructor takes lock_.
std::unique_ptr<WintunHolder>& InstanceSlot() {
    static std::unique_ptr<WintunHolder> holder;
    return holder;
}

std::mutex& InstanceLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

bool IsOrphanDevice(const platform::DeviceNode& device, bool protectPersistent) {
    // The first check that decides wins. The other-VPN marker keeps a device even when its name
    // matches ours, and the GUID keeps one only when protection is asked for.
    if (ContainsIgnoringAsciiCase(device.instanceId, kOtherVpnMarker)) {
        return false;
    }
    if (protectPersistent && ContainsIgnoringAsciiCase(device.instanceId, kPersistentAdapterGuid)) {
        return false;
    }
    const bool wintunDevice = ContainsIgnoringAsciiCase(device.instanceId, kWintunDeviceMarker);
    // The exact tunnel name is removed only when the instance id carries the Wintun device marker.
    // With protectPersistent false, the persistent adapter reaches this line and is removed.
    if (device.friendlyName == kTunnelAdapterName) {
        return wintunDevice;
    }
    if (IsTunnelAdapterName(device.friendlyName)) {
        return true;  // a numbered copy such as "Tarnvel 2"
    }
    return wintunDevice && (ContainsIgnoringAsciiCase(device.friendlyName, kTun2SocksMarker) ||
                            ContainsIgnoringAsciiCase(device.description, kTun2SocksMarker));
}

WintunHolder::Ports WintunHolder::DefaultPorts() {
    Ports ports;
    ports.findWintunDll = [] { return xrayconfig::FindWintunDll(); };
    ports.loadLibrary = platform::LoadWintunLibrary;
    ports.sleep = [](std::uint32_t milliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    };
    return ports;
}

WintunHolder::WintunHolder(Ports ports) : ports_(std::move(ports)) {}

WintunHolder::~WintunHolder() {
    std::lock_guard<std::mutex> guard(lock_);
    // The close goes through library_, so an adapter without a library is only forgotten.
    if (adapter_ && library_) {
        library_->CloseAdapter(adapter_);
    }
    adapter_ = {};
    library_.reset();
}

WintunHolder& WintunHolder::Instance() {
    std::lock_guard<std::mutex> guard(InstanceLock());
    std::unique_ptr<WintunHolder>& holder = InstanceSlot();
    if (!holder) {
        holder = std::make_unique<WintunHolder>();
    }
    return *holder;
}

void WintunHolder::ResetInstance() {
    std::lock_guard<std::mutex> guard(InstanceLock());
    InstanceSlot().reset();
}

bool WintunHolder::LoadLibraryLocked() {
    // Caller holds lock_. A loaded library stays until destruction. A failed attempt leaves
    // library_ null, so the next EnsureAdapter searches again.
    if (library_) {
        return true;  // a loaded library always carries its three exports
    }
    const std::string path = ports_.findWintunDll();
    if (path.empty()) {
        WriteTunnelLog("WintunHolder: wintun.dll not found");
        return false;
    }
    platform::WintunLoadResult loaded = ports_.loadLibrary(path);
    switch (loaded.status) {
        case platform::WintunLoadResult::Status::Loaded:
            break;
        case platform::WintunLoadResult::Status::MissingExports:
            WriteTunnelLog("WintunHolder: missing Wintun exports");
            return false;
        case platform::WintunLoadResult::Status::NotLoadable:
        default:
            WriteTunnelLog("WintunHolder: LoadLibrary failed: " + std::to_string(loaded.error));
            return false;
    }
    // A Loaded status without a library object is treated like missing exports.
    if (!loaded.library) {
        WriteTunnelLog("WintunHolder: missing Wintun exports");
        return false;
    }
    library_ = std::move(loaded.library);
    WriteTunnelLog("WintunHolder: loaded " + path);
    return true;
}

bool WintunHolder::EnsureAdapter() {
    std::lock_guard<std::mutex> guard(lock_);
    if (adapter_) {
        return true;
    }
    if (!LoadLibraryLocked()) {
        return false;
    }
    const std::string name(kTunnelAdapterName);
    // Opening first reuses an existing adapter of that name, so its GUID stays the same. Creation
    // with the persistent GUID happens only when the open fails.
    platform::WintunAdapterResult result = library_->OpenAdapter(name);
    if (!result.adapter) {
        result = library_->CreateAdapter(name, name, PersistentGuid());
    }
    if (!result.adapter) {
        WriteTunnelLog("WintunHolder: could not create/open Tarnvel adapter: " +
                       std::to_string(result.error));
        return false;
    }
    adapter_ = result.adapter;
    WriteTunnelLog("WintunHolder: persistent Tarnvel adapter ready");
    return true;
}

bool WintunHolder::HoldsAdapter() {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<bool>(adapter_);
}

int WintunHolder::PurgeDevices(bool protectPersistent) {
    std::uint32_t error = 0;
    // A failed listing returns 0, the same as a pass with nothing to remove.
    std::optional<std::vector<platform::DeviceNode>> devices = platform::ListNetworkDevices(&error);
    if (!devices) {
        WriteTunnelLog("WintunHolder: SetupDiGetClassDevs failed err=" + std::to_string(error));
        return 0;
    }
    std::vector<std::string> orphans;
    for (const platform::DeviceNode& device : *devices) {
        if (IsOrphanDevice(device, protectPersistent)) {
            orphans.push_back(device.instanceId);
        }
    }
    int removed = 0;
    for (const std::string& instanceId : orphans) {
        const std::uint32_t status = platform::RemoveNetworkDevice(instanceId);
        // A device that vanished after the listing still counts as removed.
        if (status == platform::kDeviceRemoved || status == platform::kNoSuchDeviceInstance) {
            WriteTunnelLog("WintunHolder: removed orphan adapter " + instanceId);
            ++removed;
        } else {
            WriteTunnelLog("WintunHolder: DIF_REMOVE failed for " + instanceId +
                           " err=" + std::to_string(status));
        }
    }
    return removed;
}

int WintunHolder::PurgeOrphans() {
    const int removed = PurgeDevices(true);
    if (removed > 0) {
        WriteTunnelLog("WintunHolder: purged " + std::to_string(removed) +
                       " orphan Wintun adapter(s)");
        // The pause is paid only when something was removed, and it goes through the replaceable
        // ports_.sleep.
        ports_.sleep(200);
    }
    return removed;
}

int WintunHolder::ReleaseForXrayTun() {
    {
        // lock_ covers only the close, and the purge runs after it is released. library_ stays
        // loaded, so a later EnsureAdapter skips the DLL search.
        std::lock_guard<std::mutex> guard(lock_);
        if (adapter_ && library_) {
            library_->CloseAdapter(adapter_);
            adapter_ = {};
        }
    }
    // Without protection the persistent device is removed too, so the next EnsureAdapter creates
    // it again with the same GUID.
    const int removed = PurgeDevices(false);
    if (removed == 0) {
        WriteTunnelLog("WintunHolder: released persistent adapter for Xray TUN");
    } else {
        WriteTunnelLog("WintunHolder: released for Xray TUN; purged " + std::to_string(removed) +
                       " Tarnvel Wintun adapter(s)");
        ports_.sleep(300);
    }
    return removed;
}

}  // namespace tarnvel::wintun
