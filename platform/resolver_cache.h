#pragma once
// The DNS client's resolver cache.

namespace tarnvel::platform {

// DnsFlushResolverCache from dnsapi.dll, looked up at run time. False when
// the library or the export is missing or the call fails.
bool FlushResolverCache();

}  // namespace tarnvel::platform
