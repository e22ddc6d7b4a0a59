#pragma once
// The local SOCKS port a proxy session points the system proxy at, read from
// the configuration file as Xray runs it.

#include <cstdint>
#include <string_view>

namespace tarnvel {

inline constexpr std::uint16_t kDefaultProxySocksPort = 10807;

// Three searches in turn, each for the first "port" member after its head,
// however far away:
//   1. the "in_proxy" tag,
//   2. a "socks" protocol,
//   3. the "inbounds" key.
// The first search that finds anything decides: its digits give the port when
// they read as 1..65535, and otherwise the port stays 10807 (no later search
// is tried). No match at all also gives 10807.
[[nodiscard]] std::uint16_t DetectProxySocksPort(std::string_view config);

}  // namespace tarnvel
