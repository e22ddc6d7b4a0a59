#pragma once
// The standard error stream: developer progress lines, seen in console mode.

#include <string_view>

namespace tarnvel {

// Writes `text` and a line end to standard error, unbuffered.
void WriteDeveloperLine(std::string_view text);

// Writes `text` as it is, without a line end.
void WriteDeveloperText(std::string_view text);

}  // namespace tarnvel
