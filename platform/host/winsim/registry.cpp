// The registry port (HKEY_LOCAL_MACHINE) over the emulated machine.

#include "platform/registry.h"

#include <algorithm>

#include "platform/host/winsim/machine_store.h"
#include "platform/host/winsim/registry_keys.h"

namespace tarnvel::platform {
namespace {

// Bytes RegQueryValueExW needs: REG_SZ as UTF-16 with its terminating zero.
std::uint32_t StoredSize(const RegistryValue& value) {
    // REG_DWORD is always 4 bytes, and REG_BINARY is the raw length of `text`.
    switch (value.type) {
        case RegistryType::Dword:
            return 4;
        case RegistryType::Binary:
            return static_cast<std::uint32_t>(value.text.size());
        case RegistryType::String:
            break;
    }
    // Counts UTF-16 units from UTF-8 by skipping continuation bytes (10xxxxxx) and counting lead
    // bytes from 0xF0 as two. For example, "ab" gives 2 units and (2 + 1) * 2 = 6 bytes, and "é"
    // (C3 A9) gives 1 unit and 4 bytes.
    std::uint32_t units = 0;
    for (std::size_t i = 0; i < value.text.size(); ++i) {
        auto byte = static_cast<unsigned char>(value.text[i]);
        if ((byte & 0xC0) != 0x80) {
            units += byte >= 0xF0 ? 2 : 1;  // four-byte sequences need a surrogate pair
        }
    }
    return (units + 1) * 2;
}

}  // namespace

// Succeeds whether or not the key already had a record. When it had one, the change returns false,
// so the file is saved only if pruning dropped something. A key that existed only through a subkey
// gets its own record here.
std::uint32_t CreateMachineKey(const std::string& path) {
    winsim::UpdateMachine([&](winsim::MachineState& machine) {
        if (winsim::FindKey(machine, path) != nullptr) {
            return false;
        }
        winsim::EnsureKey(machine, path);
        return true;
    });
    return kRegistryOk;
}

// A key counts as present even when only its subkeys were created.
std::uint32_t OpenMachineKey(const std::string& path) {
    return winsim::KeyExists(winsim::ReadMachine(), path) ? kRegistryOk : kRegistryNotFound;
}

// On a value too large for maxBytes, the value is still copied out and kRegistryMoreData is
// returned alongside it.
std::uint32_t ReadMachineValue(const std::string& path, const std::string& name,
                               RegistryValue& value, std::uint32_t maxBytes) {
    winsim::MachineState machine = winsim::ReadMachine();
    winsim::RegistryKey* key = winsim::FindKey(machine, path);
    if (key == nullptr) {
        return kRegistryNotFound;
    }
    winsim::RegistryEntry* entry = winsim::FindValue(*key, name);
    if (entry == nullptr) {
        return kRegistryNotFound;
    }
    value = entry->value;
    return StoredSize(entry->value) > maxBytes ? kRegistryMoreData : kRegistryOk;
}

// The key must exist, at least through a subkey. EnsureKey then gives it its own record to hold
// the value. Only the field that matches the type is kept, with `text` cleared for a DWORD and
// `dword` zeroed otherwise, so stale data is not saved.
std::uint32_t WriteMachineValue(const std::string& path, const std::string& name,
                                const RegistryValue& value) {
    std::uint32_t status = kRegistryNotFound;
    winsim::UpdateMachine([&](winsim::MachineState& machine) {
        if (!winsim::KeyExists(machine, path)) {
            return false;
        }
        winsim::RegistryKey& key = winsim::EnsureKey(machine, path);
        RegistryValue stored = value;
        if (stored.type == RegistryType::Dword) {
            stored.text.clear();
        } else {
            stored.dword = 0;
        }
        if (winsim::RegistryEntry* entry = winsim::FindValue(key, name)) {
            entry->value = stored;
        } else {
            key.values.push_back(winsim::RegistryEntry{name, stored});
        }
        status = kRegistryOk;
        return true;
    });
    return status;
}

// The pointer FindValue returns is turned into an index into the values vector for erase. A
// missing key or value leaves the status at not found and saves nothing.
std::uint32_t DeleteMachineValue(const std::string& path, const std::string& name) {
    std::uint32_t status = kRegistryNotFound;
    winsim::UpdateMachine([&](winsim::MachineState& machine) {
        winsim::RegistryKey* key = winsim::FindKey(machine, path);
        if (key == nullptr || winsim::FindValue(*key, name) == nullptr) {
            return false;
        }
        winsim::RegistryEntry* entry = winsim::FindValue(*key, name);
        key->values.erase(key->values.begin() + (entry - key->values.data()));
        status = kRegistryOk;
        return true;
    });
    return status;
}

// Unlike the values functions, an unknown key is reported as nullopt rather than as an empty list.
std::optional<std::vector<std::string>> ListMachineSubkeys(const std::string& path) {
    winsim::MachineState machine = winsim::ReadMachine();
    if (!winsim::KeyExists(machine, path)) {
        return std::nullopt;
    }
    return winsim::Subkeys(machine, path);
}

}  // namespace tarnvel::platform
