#pragma once
// Wall-clock time in the machine's local time zone.

#include <ctime>
#include <string>

namespace tarnvel::platform {

// strftime of `when` converted to local time; empty when it cannot convert.
std::string FormatLocalTime(std::time_t when, const char* format);

}  // namespace tarnvel::platform
