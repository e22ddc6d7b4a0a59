#pragma once
// Facts about the running system and process.

#include <cstdint>
#include <optional>

namespace tarnvel::platform {

struct OsVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
};

// RtlGetVersion from ntdll, looked up at run time; empty when unavailable or
// failing. The host reports the emulated machine's version.
std::optional<OsVersion> QueryOsVersion();

// GetCurrentProcessId / getpid.
std::uint32_t CurrentProcessId();

}  // namespace tarnvel::platform
