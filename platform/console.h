#pragma once
// The foreground console of "--console" runs.

#include <string_view>

namespace tarnvel::platform {

// Writes a line (UTF-8 text, platform line end) to the wide standard output.
void WriteConsoleLine(std::string_view text);

// Reads one character from the wide standard input; returns at end of input.
void ReadConsoleCharacter();

}  // namespace tarnvel::platform
