// The Network List Manager over the emulated machine. As on Windows, a
// network's name is the ProfileName value of its key under
// HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\NetworkList\Profiles.

#include "platform/network_profiles.h"

#include "platform/host/winsim/machine_store.h"
#include "platform/host/winsim/registry_keys.h"
#include "platform/host/winsim/typical_machine.h"

namespace tarnvel::platform {

// Works on a copy and changes nothing. A profile is listed only when its own key record holds a
// ProfileName of string type. Subkeys that exist only through deeper keys, or whose name has
// another type, are skipped. This code always returns a list, possibly an empty one.
std::optional<std::vector<NetworkProfile>> ListNetworkProfiles() {
    winsim::MachineState machine = winsim::ReadMachine();
    std::vector<NetworkProfile> profiles;
    for (const std::string& id : winsim::Subkeys(machine, winsim::kProfilesKey)) {
        winsim::RegistryKey* key =
            winsim::FindKey(machine, std::string(winsim::kProfilesKey) + "\\" + id);
        winsim::RegistryEntry* name =
            key == nullptr ? nullptr : winsim::FindValue(*key, "ProfileName");
        if (name != nullptr && name->value.type == RegistryType::String) {
            profiles.push_back(NetworkProfile{id, name->value.text});
        }
    }
    return profiles;
}

// Only an existing ProfileName value is replaced; its old type does not matter and the new value
// is always a string. When the key or value is missing, the change returns false, so nothing is
// saved unless pruning happened, and false is returned.
bool RenameNetworkProfile(const std::string& id, const std::string& name) {
    bool renamed = false;
    winsim::UpdateMachine([&](winsim::MachineState& machine) {
        winsim::RegistryKey* key =
            winsim::FindKey(machine, std::string(winsim::kProfilesKey) + "\\" + id);
        winsim::RegistryEntry* entry =
            key == nullptr ? nullptr : winsim::FindValue(*key, "ProfileName");
        if (entry == nullptr) {
            return false;
        }
        entry->value = RegistryValue{RegistryType::String, 0, name};
        renamed = true;
        return true;
    });
    return renamed;
}

}  // namespace tarnvel::platform
