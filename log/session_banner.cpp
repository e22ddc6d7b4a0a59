/*
 * Writes SUPPORT.txt and the session banner. Under the named log mutex it creates the folders,
 * applies the log ACLs once per process and writes SUPPORT.txt only when nothing exists at its
 * path; then it logs the banner and the support hint through WriteTunnelLog.
 */
#include "log/session_banner.h"

#include <string>

#include "log/log_acls.h"
#include "log/log_paths.h"
#include "log/tunnel_log.h"
#include "platform/file_system.h"
#include "platform/named_mutex.h"

namespace tarnvel {

const std::string_view kSupportFileText =
    "Tarnvel Windows support logs\r\n"
    "============================\r\n"
    "\r\n"
    "If Tarnvel has a problem (connect fail, disconnect, DNS, update),\r\n"
    "send these files from the logs folder to support:\r\n"
    "\r\n"
    "  1) logs\\tunnel.log      (current session / recent events)\r\n"
    "  2) logs\\tunnel.log.old  (previous rotated log, if present)\r\n"
    "\r\n"
    "Folder:\r\n"
    "  C:\\ProgramData\\Tarnvel\\logs\r\n"
    "\r\n"
    "In the app: Settings \xE2\x86\x92 Logs (opens the logs folder).\r\n"
    "Do not send VPN account passwords or full server configs.\r\n"
    "Also disconnect other VPNs before testing Tarnvel.\r\n";

// Example: major 10, minor 0, build 19045 gives "Windows 10.0.19045".
std::string FormatOsVersionText(const std::optional<platform::OsVersion>& version) {
    if (!version) {
        return "Windows(unknown)";
    }
    return "Windows " + std::to_string(version->major) + "." + std::to_string(version->minor) +
           "." + std::to_string(version->build);
}

std::string GetOsVersionText() {
    return FormatOsVersionText(platform::QueryOsVersion());
}

void WriteSessionBanner(std::string_view role) {
    try {
        {
            // This lock ends with the inner block, before WriteTunnelLog takes the same named
            // mutex on its own.
            platform::NamedMutexLock lock(kLogMutexName);
            (void)platform::MakeFolder(LogDataFolder());
            (void)platform::MakeFolder(LogsFolder());
            if (!LogAclsApplied()) {
                ApplyLogAcls();
            }
            // An existing file is left untouched, so edits to it survive.
            if (!platform::PathExists(SupportFilePath())) {
                (void)platform::WriteNewFile(SupportFilePath(), kSupportFileText);
            }
        }
        WriteTunnelLog("=== session banner role=" + std::string(role) +
                       " os=" + GetOsVersionText() +
                       " pid=" + std::to_string(platform::CurrentProcessId()) + " ===");
        // A throw from any step, also from the lock, is swallowed by the catch below.
        WriteTunnelLog(
            "Support: if something fails, send C:\\ProgramData\\Tarnvel\\logs\\tunnel.log to "
            "Tarnvel support (see C:\\ProgramData\\Tarnvel\\SUPPORT.txt)");
    } catch (...) {
        // Like every log write, the banner never fails visibly.
    }
}

}  // namespace tarnvel
