#pragma once
// Windows command lines on the host: the Microsoft C runtime's splitting rules,
// so a child sees the arguments a Windows program would see.

#include <string>
#include <string_view>
#include <vector>

namespace tarnvel::platform::host {

// Splits like the Microsoft C runtime (msvcrt, 2008 and later): the program
// name ends at the closing quote or the first blank, without escapes; in the
// arguments 2n backslashes before a quote give n backslashes and toggle
// quoting, 2n+1 give n backslashes and a literal quote, and "" inside quotes
// gives a literal quote.
std::vector<std::string> SplitWindowsCommandLine(std::string_view commandLine);

}  // namespace tarnvel::platform::host
