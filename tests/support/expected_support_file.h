/*
 * Holds the exact support notice text that tests compare against, byte for byte.
 */
#pragma once
// SUPPORT.txt as a user sees it, spelled out independently of the product code.

namespace tarnvel::testing {

// Every line ends in \r\n and each path backslash is escaped, so the text holds single
// backslashes; line endings and every other byte count in the comparison.
inline constexpr char kExpectedSupportFile[] =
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

}  // namespace tarnvel::testing
