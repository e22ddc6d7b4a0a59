#pragma once
// The banner that opens each service run in the log, and SUPPORT.txt.

#include <optional>
#include <string>
#include <string_view>

#include "platform/system_info.h"

namespace tarnvel {

// The instruction file's exact bytes (UTF-8, CR LF line ends).
extern const std::string_view kSupportFileText;

// Writes SUPPORT.txt when missing (never changes an existing one), then the
// banner "=== session banner role=<role> os=<os> pid=<pid> ===" and the
// support hint.
void WriteSessionBanner(std::string_view role);

// "Windows <major>.<minor>.<build>", or "Windows(unknown)".
std::string GetOsVersionText();
std::string FormatOsVersionText(const std::optional<platform::OsVersion>& version);

}  // namespace tarnvel
