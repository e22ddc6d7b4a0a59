#include "platform/system_info.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tarnvel::platform {

// The emulated machine is a Windows 10 22H2. TARNVEL_WINSIM_OS_VERSION can
// name another "major.minor.build", or "none" for a system without
// RtlGetVersion.
std::optional<OsVersion> QueryOsVersion() {
    const char* configured = std::getenv("TARNVEL_WINSIM_OS_VERSION");
    if (configured == nullptr) {
        return OsVersion{10, 0, 19045};
    }
    OsVersion version;
    char trailing = 0;
    if (std::sscanf(configured, "%u.%u.%u%c", &version.major, &version.minor, &version.build,
                    &trailing) == 3) {
        return version;
    }
    return std::nullopt;
}

std::uint32_t CurrentProcessId() {
    return static_cast<std::uint32_t>(::getpid());
}

}  // namespace tarnvel::platform
