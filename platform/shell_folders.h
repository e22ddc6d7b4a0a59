#pragma once
// Shell folders of the account that runs the service, as native UTF-8 paths.
// Each is empty when the shell does not report it.

#include <optional>
#include <string>

namespace tarnvel::platform {

// SHGetFolderPathW(CSIDL_APPDATA, SHGFP_TYPE_CURRENT): the roaming
// application-data folder.
std::optional<std::string> RoamingAppDataFolder();

// SHGetFolderPathW(CSIDL_PROGRAM_FILES, SHGFP_TYPE_CURRENT).
std::optional<std::string> ProgramFilesFolder();

}  // namespace tarnvel::platform
