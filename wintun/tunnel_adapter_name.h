#pragma once
// The tunnel adapter name rule and the choice among several tunnel adapters.
// Pure rules: the routing and DNS code use them on the adapter list they read.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvel::wintun {

// The persistent adapter's name and Wintun tunnel type.
inline constexpr std::string_view kTunnelAdapterName = "Tarnvel";

// True for exactly "Tarnvel", or "Tarnvel", one blank and one or more ASCII
// decimal digits and nothing else. Case-sensitive. The rule is pure ASCII, so
// it reads the UTF-8 form of a name exactly as it would read the UTF-16 form.
bool IsTunnelAdapterName(std::string_view name);

// Among `names`, the position of the tunnel adapter that wins: an adapter
// named exactly "Tarnvel" outright, otherwise "Tarnvel <n>" with the smallest
// n (compared as a number of any length; the first seen on equal n). Empty
// when no name satisfies the rule.
std::optional<std::size_t> ChooseTunnelAdapter(const std::vector<std::string>& names);

// GetAdaptersAddresses over every adapter: the winning tunnel adapter's
// friendly name (UTF-8), or an empty string when there is none or the list
// cannot be read.
std::string FindTunnelAdapterName();

}  // namespace tarnvel::wintun
