/*
 * Looks up registry keys and values in a machine's flat list of key records, matching paths after
 * trimming outer backslashes and lowering ASCII letters. A key exists when some record has its
 * path or starts with its path plus a backslash. EnsureKey adds a record under the caller's
 * spelling, and Subkeys later recovers that spelling for the names it returns. Every lookup is a
 * linear scan that normalises each stored path again.
 */
#include "platform/host/winsim/registry_keys.h"

#include <algorithm>

namespace tarnvel::platform::winsim {
namespace {

// Trims leading and trailing backslashes and lowers only A–Z. For example, "\\SOFTWARE\\Foo\\"
// becomes "software\\foo". An empty path or one made only of backslashes becomes "", which stands
// for the root.
std::string Normalize(const std::string& path) {
    std::size_t first = path.find_first_not_of('\\');
    std::size_t last = path.find_last_not_of('\\');
    if (first == std::string::npos) {
        return {};
    }
    std::string lowered = path.substr(first, last - first + 1);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    });
    return lowered;
}

}  // namespace

// Matching on the stored path plus "\\" keeps "soft" from matching "software\\x".
bool KeyExists(const MachineState& machine, const std::string& path) {
    std::string wanted = Normalize(path);
    if (wanted.empty()) {
        return true;  // HKEY_LOCAL_MACHINE itself
    }
    return std::any_of(machine.registry.begin(), machine.registry.end(),
                       [&](const RegistryKey& key) {
                           std::string stored = Normalize(key.path);
                           return stored == wanted || stored.starts_with(wanted + "\\");
                       });
}

// Returns the first record whose normalised path matches. A key that exists only through its
// subkeys has no record here.
RegistryKey* FindKey(MachineState& machine, const std::string& path) {
    std::string wanted = Normalize(path);
    for (RegistryKey& key : machine.registry) {
        if (Normalize(key.path) == wanted) {
            return &key;
        }
    }
    return nullptr;
}

// The record keeps `path` exactly as given, so later calls see the spelling of whoever created it
// first.
RegistryKey& EnsureKey(MachineState& machine, const std::string& path) {
    if (RegistryKey* key = FindKey(machine, path)) {
        return *key;
    }
    machine.registry.push_back(RegistryKey{path, {}});
    return machine.registry.back();
}

// Value names go through Normalize as well. The length check keeps names that differ only by
// leading or trailing backslashes, which Normalize strips, from matching each other.
RegistryEntry* FindValue(RegistryKey& key, const std::string& name) {
    std::string wanted = Normalize(name);
    for (RegistryEntry& entry : key.values) {
        if (Normalize(entry.name) == wanted && entry.name.size() == name.size()) {
            return &entry;
        }
    }
    return nullptr;
}

// Takes, for every record below `parent`, the first path component after it, and skips duplicates
// found through the lowered form. The returned spelling comes from the first record that reaches
// that component. For example, "Software\\A\\X" followed by "software\\a" yields a single "A".
std::vector<std::string> Subkeys(const MachineState& machine, const std::string& path) {
    std::string parent = Normalize(path);
    std::vector<std::string> names;
    std::vector<std::string> lowered;
    for (const RegistryKey& key : machine.registry) {
        std::string stored = Normalize(key.path);
        std::size_t start = 0;
        if (!parent.empty()) {
            if (!stored.starts_with(parent + "\\")) {
                continue;
            }
            start = parent.size() + 1;
        }
        // When there is no further backslash, `end` is npos and substr runs to the end of the
        // path.
        std::size_t end = stored.find('\\', start);
        std::string lower = stored.substr(start, end - start);
        if (std::find(lowered.begin(), lowered.end(), lower) != lowered.end()) {
            continue;
        }
        // Keep the spelling of the stored path for the name.
        std::size_t offset = key.path.find_first_not_of('\\');
        lowered.push_back(lower);
        names.push_back(key.path.substr(offset + start, lower.size()));
    }
    // Sorts indices rather than the names, so that the lowered keys and the spelled names stay
    // paired.
    std::vector<std::size_t> order(names.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return lowered[a] < lowered[b]; });
    std::vector<std::string> sorted;
    for (std::size_t i : order) {
        sorted.push_back(names[i]);
    }
    return sorted;
}

}  // namespace tarnvel::platform::winsim
