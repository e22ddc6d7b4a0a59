#pragma once
// The on-disk form of one log line.

#include <ctime>
#include <string>
#include <string_view>

namespace tarnvel {

// "%Y-%m-%d %H:%M:%S" in local time, a blank, the text and a line end, with
// every LF turned into CR LF as a Windows text-mode stream writes it.
std::string FormatLogLine(std::time_t when, std::string_view text);

// A Windows text-mode stream's translation: each LF is written as CR LF.
std::string ToTextModeBytes(std::string_view text);

}  // namespace tarnvel
