#pragma once
// tarnvelctl: the UI's protocol as a command-line tool.

#include <iosfwd>
#include <string>
#include <vector>

namespace tarnvel::ctl {

// Exit codes.
inline constexpr int kExitOk = 0;           // the service answered "OK..."
inline constexpr int kExitErrorReply = 1;   // the service answered "ERR:..."
inline constexpr int kExitUsage = 2;        // bad command line or unreadable input file
inline constexpr int kExitUnreachable = 3;  // the service is not running or not reachable
inline constexpr int kExitNoReply = 4;      // closed without a reply (caller rejected)

// Runs one command line (without the program name); `input` is standard
// input for "start -".
int RunTarnvelctl(const std::vector<std::string>& arguments, std::istream& input, std::ostream& out,
                  std::ostream& err);

}  // namespace tarnvel::ctl
