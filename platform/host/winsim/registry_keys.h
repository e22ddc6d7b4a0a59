#pragma once
// Registry keys of the emulated machine. Paths compare without regard to
// ASCII case; a key exists when it was created or when one of its subkeys
// was (the parents of a created key exist with it).

#include <optional>
#include <string>
#include <vector>

#include "platform/host/winsim/machine_state.h"

namespace tarnvel::platform::winsim {

bool KeyExists(const MachineState& machine, const std::string& path);

// The key's own record, or null when it has none (yet).
RegistryKey* FindKey(MachineState& machine, const std::string& path);

// The key's record, made when missing (with its parents, implicitly).
RegistryKey& EnsureKey(MachineState& machine, const std::string& path);

// The value of that name in the key (names compare without case), or null.
RegistryEntry* FindValue(RegistryKey& key, const std::string& name);

// Names of the direct subkeys, sorted without regard to case.
std::vector<std::string> Subkeys(const MachineState& machine, const std::string& path);

}  // namespace tarnvel::platform::winsim
