/*
 * Reads the OS major, minor and build numbers through RtlGetVersion, found at run time in ntdll,
 * and reports the current process id.
 */
#include "platform/system_info.h"

#include "platform/win32/windows_api.h"

namespace tarnvel::platform {

namespace {

// RTL_OSVERSIONINFOW as RtlGetVersion expects it.
struct RtlOsVersionInfo {
    ULONG size;
    ULONG majorVersion;
    ULONG minorVersion;
    ULONG buildNumber;
    ULONG platformId;
    WCHAR servicePack[128];
};
// Five ULONGs of 4 bytes plus 128 two-byte WCHARs: 20 + 256 = 276.
static_assert(sizeof(RtlOsVersionInfo) == 276, "RTL_OSVERSIONINFOW is 276 bytes");

using RtlGetVersionFunction = LONG(WINAPI*)(RtlOsVersionInfo*);

}  // namespace

// GetModuleHandleW("ntdll.dll") + GetProcAddress("RtlGetVersion").
std::optional<OsVersion> QueryOsVersion() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) {
        return std::nullopt;
    }
    auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (rtlGetVersion == nullptr) {
        return std::nullopt;
    }
    RtlOsVersionInfo info{};
    // The size field must hold the structure's size before the call.
    info.size = sizeof info;
    // Any nonzero status is a failure and gives nullopt.
    if (rtlGetVersion(&info) != 0) {
        return std::nullopt;
    }
    return OsVersion{info.majorVersion, info.minorVersion, info.buildNumber};
}

std::uint32_t CurrentProcessId() {
    return GetCurrentProcessId();
}

}  // namespace tarnvel::platform
