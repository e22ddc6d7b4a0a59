// Values under HKEY_LOCAL_MACHINE through the registry API (advapi32).

#include "platform/registry.h"

#include <cstring>

#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

namespace tarnvel::platform {
namespace {

// An open registry key, closed by RegCloseKey.
class KeyHandle {
  public:
    // Owns one HKEY, starting null; out() hands its address to a Reg*Ex call, and the destructor
    // closes it only when that call filled it.
    KeyHandle() = default;
    ~KeyHandle() {
        if (key_ != nullptr) {
            ::RegCloseKey(key_);
        }
    }
    // Not copyable, since two copies would close the same key twice.
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;

    HKEY* out() { return &key_; }
    [[nodiscard]] HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

// RegOpenKeyExW(HKLM, path, access).
std::uint32_t OpenKey(const std::string& path, REGSAM access, KeyHandle& key) {
    // Every helper opens its path relative to HKEY_LOCAL_MACHINE and returns the Win32 status,
    // ERROR_SUCCESS on success.
    const std::wstring wide = win32::Widen(path);
    return static_cast<std::uint32_t>(
        ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide.c_str(), 0, access, key.out()));
}

}  // namespace

// Creates the key, or opens it if it already exists, and closes it again on return; only the
// status is kept.
std::uint32_t CreateMachineKey(const std::string& path) {
    const std::wstring wide = win32::Widen(path);
    KeyHandle key;
    return static_cast<std::uint32_t>(
        ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_READ | KEY_SET_VALUE, nullptr, key.out(), nullptr));
}

// Opens with read access and closes at once, so the status says whether the key exists and can be
// read.
std::uint32_t OpenMachineKey(const std::string& path) {
    KeyHandle key;
    return OpenKey(path, KEY_READ, key);
}

std::uint32_t ReadMachineValue(const std::string& path, const std::string& name,
                               RegistryValue& value, std::uint32_t maxBytes) {
    KeyHandle key;
    if (std::uint32_t status = OpenKey(path, KEY_QUERY_VALUE, key); status != ERROR_SUCCESS) {
        return status;
    }
    const std::wstring wideName = win32::Widen(name);
    DWORD type = 0;
    DWORD size = 0;
    // The first pass asks only for the size in bytes, so an oversized value is refused with
    // ERROR_MORE_DATA before any buffer is allocated.
    LSTATUS status =
        ::RegQueryValueExW(key.get(), wideName.c_str(), nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) {
        return static_cast<std::uint32_t>(status);
    }
    if (size > maxBytes) {
        return ERROR_MORE_DATA;
    }
    // Padded with one zeroed wchar_t so string data stored without its own terminator still has
    // one.
    std::vector<BYTE> data(size + sizeof(wchar_t), 0);
    // size is updated to the bytes actually returned; if the value grew since the first pass this
    // call fails and its status is returned.
    status = ::RegQueryValueExW(key.get(), wideName.c_str(), nullptr, &type, data.data(), &size);
    if (status != ERROR_SUCCESS) {
        return static_cast<std::uint32_t>(status);
    }
    // value is cleared only after both queries succeed, so on any failure the caller's value is
    // left as it was.
    value = RegistryValue{};
    value.type = static_cast<RegistryType>(type);
    if (type == REG_DWORD && size == sizeof(DWORD)) {
        std::memcpy(&value.dword, data.data(), sizeof(DWORD));
    } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
        // Trailing nuls are dropped: "ab" stored as 6 bytes gives 3 characters, then "ab".
        std::wstring text(size / sizeof(wchar_t), L'\0');
        std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') {
            text.pop_back();
        }
        value.text = win32::Narrow(text);
    } else {
        // Any other type, including a REG_DWORD whose size is not 4, comes back as its raw bytes
        // in text with its type kept.
        value.text.assign(reinterpret_cast<const char*>(data.data()), size);
    }
    return ERROR_SUCCESS;
}

std::uint32_t WriteMachineValue(const std::string& path, const std::string& name,
                                const RegistryValue& value) {
    KeyHandle key;
    if (std::uint32_t status = OpenKey(path, KEY_SET_VALUE, key); status != ERROR_SUCCESS) {
        return status;
    }
    const std::wstring wideName = win32::Widen(name);
    LSTATUS status = ERROR_INVALID_PARAMETER;
    if (value.type == RegistryType::Dword) {
        const DWORD dword = value.dword;
        status = ::RegSetValueExW(key.get(), wideName.c_str(), 0, REG_DWORD,
                                  reinterpret_cast<const BYTE*>(&dword), sizeof(dword));
    } else if (value.type == RegistryType::String) {
        const std::wstring text = win32::Widen(value.text);
        // The REG_SZ size counts the terminating nul: "ab" is written as 6 bytes.
        status = ::RegSetValueExW(key.get(), wideName.c_str(), 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(text.c_str()),
                                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    } else {
        // Any other type writes text's raw bytes with no terminator added, under value.type's
        // numeric value.
        status = ::RegSetValueExW(key.get(), wideName.c_str(), 0, static_cast<DWORD>(value.type),
                                  reinterpret_cast<const BYTE*>(value.text.data()),
                                  static_cast<DWORD>(value.text.size()));
    }
    return static_cast<std::uint32_t>(status);
}

std::uint32_t DeleteMachineValue(const std::string& path, const std::string& name) {
    KeyHandle key;
    if (std::uint32_t status = OpenKey(path, KEY_SET_VALUE, key); status != ERROR_SUCCESS) {
        return status;
    }
    const std::wstring wideName = win32::Widen(name);
    return static_cast<std::uint32_t>(::RegDeleteValueW(key.get(), wideName.c_str()));
}

std::optional<std::vector<std::string>> ListMachineSubkeys(const std::string& path) {
    KeyHandle key;
    // Any failure, here or partway through, yields nullopt rather than a partial list.
    if (OpenKey(path, KEY_ENUMERATE_SUB_KEYS, key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];  // key names are at most 255 characters
        // Reset every round, since RegEnumKeyExW overwrites it with the name's length without the
        // nul.
        DWORD length = 256;
        const LSTATUS status =
            ::RegEnumKeyExW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status != ERROR_SUCCESS) {
            return std::nullopt;
        }
        names.push_back(win32::Narrow(std::wstring_view(name, length)));
    }
    return names;
}

}  // namespace tarnvel::platform
