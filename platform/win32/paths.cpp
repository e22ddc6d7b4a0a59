/*
 * Returns the data, temporary, system and executable folders as narrow strings and joins paths
 * with a backslash, falling back to fixed defaults when a system call fails.
 */
#include "platform/paths.h"

#include <vector>

#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

namespace tarnvel::platform {

std::string DataFolder() {
    return "C:\\ProgramData\\Tarnvel";
}

namespace {

std::string WithoutTrailingSeparator(std::string path) {
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) {
        path.pop_back();
    }
    return path;
}

}  // namespace

// GetTempPathW.
std::string TempFolder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    // A return above MAX_PATH is the size the path would need, so a longer path is not read and
    // the default is used.
    if (length == 0 || length > MAX_PATH) {
        return "C:\\Windows\\Temp";
    }
    return WithoutTrailingSeparator(win32::Narrow(std::wstring_view(buffer, length)));
}

// GetSystemDirectoryW.
std::string SystemFolder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    UINT length = GetSystemDirectoryW(buffer, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) {
        return "C:\\Windows\\System32";
    }
    return win32::Narrow(std::wstring_view(buffer, length));
}

// GetModuleFileNameW of the executable, without the file name.
std::string ModuleFolder() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return ".";
        }
        // A length equal to the buffer size means the path was cut short, so the buffer doubles,
        // 260 to 520, and the call repeats.
        if (length < buffer.size()) {
            std::string path = win32::Narrow(std::wstring_view(buffer.data(), length));
            size_t slash = path.find_last_of("\\/");
            return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string joined(folder);
    // An empty folder gives the bare name, with no separator added.
    if (!joined.empty() && joined.back() != '\\' && joined.back() != '/') {
        joined += '\\';
    }
    joined += name;
    return joined;
}

}  // namespace tarnvel::platform
