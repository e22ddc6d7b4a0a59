#include "platform/shell_folders.h"

#include "platform/win32/windows_api.h"

// After windows.h: shlobj.h relies on its types.
#include <shlobj.h>

#include "platform/win32/wide_text.h"

namespace tarnvel::platform {

namespace {

// SHGetFolderPathW with the folder's current location.
std::optional<std::string> ShellFolder(int csidl) {
    wchar_t buffer[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer)) ||
        buffer[0] == L'\0') {
        return std::nullopt;
    }
    return win32::Narrow(buffer);
}

}  // namespace

std::optional<std::string> RoamingAppDataFolder() {
    return ShellFolder(CSIDL_APPDATA);
}

std::optional<std::string> ProgramFilesFolder() {
    return ShellFolder(CSIDL_PROGRAM_FILES);
}

}  // namespace tarnvel::platform
