// The network profile of the tunnel adapter: named "Tarnvel Network" in the
// Network List Manager and in the registry's profile list.

#include "log/tunnel_log.h"
#include "platform/network_profiles.h"
#include "platform/registry.h"
#include "wintun/tunnel_adapter_name.h"
#include "wintun/wintun_holder.h"

namespace tarnvel::wintun {
namespace {

constexpr const char* kProfilesKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkList\\Profiles";
// A REG_SZ ProfileName is read into a buffer of this many bytes.
constexpr std::uint32_t kProfileNameBytes = 512;

}  // namespace

void WintunHolder::RenameNetworkProfile() {
    const std::string newName(kNetworkProfileName);
    if (std::optional<std::vector<platform::NetworkProfile>> profiles =
            platform::ListNetworkProfiles()) {
        for (const platform::NetworkProfile& profile : *profiles) {
            if (IsTunnelAdapterName(profile.name) &&
                platform::RenameNetworkProfile(profile.id, newName)) {
                WriteTunnelLog("WintunHolder: renamed network profile to Tarnvel Network");
            }
        }
    }
    std::optional<std::vector<std::string>> keys = platform::ListMachineSubkeys(kProfilesKey);
    if (!keys) {
        return;
    }
    for (const std::string& key : *keys) {
        const std::string path = std::string(kProfilesKey) + "\\" + key;
        platform::RegistryValue value;
        if (platform::ReadMachineValue(path, "ProfileName", value, kProfileNameBytes) !=
                platform::kRegistryOk ||
            value.type != platform::RegistryType::String || !IsTunnelAdapterName(value.text)) {
            continue;
        }
        const platform::RegistryValue renamed{platform::RegistryType::String, 0, newName};
        if (platform::WriteMachineValue(path, "ProfileName", renamed) == platform::kRegistryOk) {
            WriteTunnelLog("WintunHolder: registry ProfileName set to Tarnvel Network");
        }
    }
}

}  // namespace tarnvel::wintun
