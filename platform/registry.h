#pragma once
// Values under HKEY_LOCAL_MACHINE. Key paths are backslash-separated and
// compared without regard to case, as the registry does. Every call answers
// the Win32 status: 0, ERROR_FILE_NOT_FOUND (2) for a missing key or value,
// ERROR_MORE_DATA (234) when a value does not fit the caller's size.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnvel::platform {

inline constexpr std::uint32_t kRegistryOk = 0;
inline constexpr std::uint32_t kRegistryNotFound = 2;
inline constexpr std::uint32_t kRegistryMoreData = 234;

enum class RegistryType : std::uint32_t {
    String = 1,  // REG_SZ
    Binary = 3,  // REG_BINARY
    Dword = 4,   // REG_DWORD
};

struct RegistryValue {
    RegistryType type = RegistryType::Dword;
    std::uint32_t dword = 0;  // REG_DWORD
    std::string text;         // REG_SZ (UTF-8, without the terminating zero) or raw bytes
};

// RegCreateKeyExW(HKLM, path, REG_OPTION_NON_VOLATILE): opens or creates the
// key and its missing parents.
std::uint32_t CreateMachineKey(const std::string& path);

// RegOpenKeyExW: 0 when the key exists.
std::uint32_t OpenMachineKey(const std::string& path);

// RegQueryValueExW on an existing key. `maxBytes` is the caller's buffer
// size in bytes (REG_SZ counts UTF-16 units and the terminating zero).
std::uint32_t ReadMachineValue(const std::string& path, const std::string& name,
                               RegistryValue& value, std::uint32_t maxBytes = 0xFFFFFFFFu);

// RegSetValueExW on an existing key (RegOpenKeyExW, not created).
std::uint32_t WriteMachineValue(const std::string& path, const std::string& name,
                                const RegistryValue& value);

// RegDeleteValueW on an existing key.
std::uint32_t DeleteMachineValue(const std::string& path, const std::string& name);

// RegEnumKeyExW: names of the direct subkeys, in the registry's order
// (alphabetical). Empty when the key is missing.
std::optional<std::vector<std::string>> ListMachineSubkeys(const std::string& path);

}  // namespace tarnvel::platform
