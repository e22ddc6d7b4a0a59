#pragma once
// The machine folders the service uses, as native paths. On Windows they are
// the real folders; on the host they live under the emulated machine's root.

#include <string>
#include <string_view>

namespace tarnvel::platform {

// C:\ProgramData\Tarnvel
std::string DataFolder();

// GetTempPathW, without a trailing separator.
std::string TempFolder();

// GetSystemDirectoryW (cmd.exe, netsh.exe, route.exe, ipconfig.exe live here).
std::string SystemFolder();

// Folder of the running executable: the installation folder.
std::string ModuleFolder();

// Joins two native path pieces with the platform's separator.
std::string JoinPath(std::string_view folder, std::string_view name);

}  // namespace tarnvel::platform
