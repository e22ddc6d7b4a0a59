#pragma once
// Windows command-line rules that need no operating system: splitting a
// command line into arguments the way the Microsoft C runtime does, and the
// reverse, quoting arguments so that the split gives them back unchanged.

#include <string>
#include <string_view>
#include <vector>

namespace tarnvel::platform {

// Splits like the Microsoft C runtime (2008 and later): the program name ends
// at the closing quote or the first blank or tab, without escapes; in the
// arguments 2n backslashes before a quote give n backslashes and toggle
// quoting, 2n+1 give n backslashes and a literal quote, and "" inside quotes
// gives a literal quote. Blanks and tabs separate arguments outside quotes.
std::vector<std::string> SplitWindowsCommandLine(std::string_view commandLine);

// Quotes one argument (CommandLineToArgvW's inverse): unchanged when it holds
// no blank, tab or quote and is not empty; otherwise wrapped in quotes with
// the backslashes before quotes doubled.
std::string QuoteWindowsArgument(std::string_view argument);

// Joins arguments with single blanks, each quoted as needed; the program
// name (first element) is quoted without escapes, as the splitter reads it.
std::string JoinWindowsCommandLine(const std::vector<std::string>& arguments);

}  // namespace tarnvel::platform
