#pragma once
// Where the support log lives, as native paths.

#include <string>

#include "platform/paths.h"

namespace tarnvel {

inline std::string LogDataFolder() {
    return platform::DataFolder();
}
inline std::string LogsFolder() {
    return platform::JoinPath(platform::DataFolder(), "logs");
}
inline std::string CurrentLogPath() {
    return platform::JoinPath(LogsFolder(), "tunnel.log");
}
inline std::string PreviousLogPath() {
    return platform::JoinPath(LogsFolder(), "tunnel.log.old");
}
inline std::string SupportFilePath() {
    return platform::JoinPath(platform::DataFolder(), "SUPPORT.txt");
}

// The named mutex that serialises every writer of the log.
inline constexpr const char* kLogMutexName = "Local\\Tarnvel_TunnelLog";

// A log larger than this is rotated before the next line; exactly this size is not.
inline constexpr unsigned long long kLogRotationLimit = 0x500000;

}  // namespace tarnvel
