/*
 * Builds per-connection proxy options, either for a SOCKS server with the private-range bypass
 * list or for direct access, hands them to the platform and announces the change.
 */
#include "proxy/system_proxy_settings.h"

#include "platform/system_proxy.h"

namespace tarnvel {

// The build fails when the bypass text no longer has exactly 174 characters.
static_assert(kSystemProxyBypassList.size() == 174);

std::string SystemProxyServerText(std::string_view host, std::uint16_t port) {
    return "socks=" + std::string(host) + ":" + std::to_string(port);
}

bool SetSystemProxy(std::string_view host, std::uint16_t port) {
    platform::ProxyOptions options;
    options.flags = platform::kProxyTypeDirect | platform::kProxyTypeProxy;
    options.proxyServer = SystemProxyServerText(host, port);
    options.proxyBypass = std::string(kSystemProxyBypassList);
    if (!platform::SetPerConnectionProxy(options)) {
        return false;
    }
    platform::AnnounceProxySettingsChanged();
    return true;
}

bool ClearSystemProxy() {
    platform::ProxyOptions options;
    options.flags = platform::kProxyTypeDirect;
    const bool accepted = platform::SetPerConnectionProxy(options);
    // The change is announced even when the options were refused, unlike SetSystemProxy.
    platform::AnnounceProxySettingsChanged();
    return accepted;
}

}  // namespace tarnvel
