#pragma once
// The WinINet per-connection proxy options of the default (LAN) connection,
// for the account the service runs as.

#include <cstdint>
#include <optional>
#include <string>

namespace tarnvel::platform {

inline constexpr std::uint32_t kProxyTypeDirect = 1;  // PROXY_TYPE_DIRECT
inline constexpr std::uint32_t kProxyTypeProxy = 2;   // PROXY_TYPE_PROXY

// The options of one INTERNET_PER_CONN_OPTION_LISTW; an empty member is not
// part of the list and leaves the stored setting as it is.
struct ProxyOptions {
    std::uint32_t flags = kProxyTypeDirect;  // INTERNET_PER_CONN_FLAGS
    std::optional<std::string> proxyServer;  // INTERNET_PER_CONN_PROXY_SERVER
    std::optional<std::string> proxyBypass;  // INTERNET_PER_CONN_PROXY_BYPASS
};

// InternetSetOptionW(NULL, INTERNET_OPTION_PER_CONNECTION_OPTION) for the
// default connection. False when the call fails.
bool SetPerConnectionProxy(const ProxyOptions& options);

// InternetSetOptionW with INTERNET_OPTION_SETTINGS_CHANGED and then
// INTERNET_OPTION_REFRESH, both without data.
void AnnounceProxySettingsChanged();

// InternetQueryOptionW of the three options; all members set. Empty on failure.
std::optional<ProxyOptions> ReadPerConnectionProxy();

}  // namespace tarnvel::platform
