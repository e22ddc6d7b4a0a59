#pragma once
// The Windows system proxy of the service's account, as a proxy session sets
// it: every program that honours it sends its traffic to Xray's local SOCKS
// inbound, except for local and private addresses.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnvel {

// The addresses that bypass the proxy: the local host and the private ranges.
inline constexpr std::string_view kSystemProxyBypassList =
    "localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;172.22.*;"
    "172.23.*;172.24.*;172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*;"
    "192.168.*";

// "socks=<host>:<port>".
std::string SystemProxyServerText(std::string_view host, std::uint16_t port);

// Points the default connection at the SOCKS server host:port (flags direct
// and proxy, server text, bypass list) and announces the change. False when
// the system refuses the options; nothing is announced then.
bool SetSystemProxy(std::string_view host, std::uint16_t port);

// Switches the default connection to direct (the flags alone; the server and
// bypass texts stay stored without effect) and announces the change. False
// when the system refuses it.
bool ClearSystemProxy();

}  // namespace tarnvel
