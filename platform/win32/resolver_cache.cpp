// The DNS client's resolver cache: DnsFlushResolverCache from dnsapi.dll,
// looked up at run time (the export is undocumented).

#include "platform/resolver_cache.h"

#include "platform/win32/windows_api.h"

namespace tarnvel::platform {

bool FlushResolverCache() {
    HMODULE dnsapi = ::LoadLibraryW(L"dnsapi.dll");  // LoadLibraryW
    if (dnsapi == nullptr) {
        return false;
    }
    using FlushFunction = BOOL(WINAPI*)();
    // GetProcAddress answers a generic function pointer; the export's real
    // type is BOOL WINAPI (void).
    auto flush = reinterpret_cast<FlushFunction>(
        reinterpret_cast<void*>(::GetProcAddress(dnsapi, "DnsFlushResolverCache")));
    const bool flushed = flush != nullptr && flush() != FALSE;
    ::FreeLibrary(dnsapi);
    return flushed;
}

}  // namespace tarnvel::platform
