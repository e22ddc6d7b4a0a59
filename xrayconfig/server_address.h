#pragma once
// The VPN server's host as the configuration names it.

#include <string>
#include <string_view>

namespace tarnvel::xrayconfig {

// Searches the configuration for the remote server's host: a host name, an
// IPv4 literal or an IPv6 literal without brackets, letter case as written.
// Local and placeholder values are passed over. Empty when nothing qualifies.
// Writes its progress lines to standard error.
std::string ExtractServerAddress(std::string_view config);

// The bare host of one captured address value: scheme, path, brackets and a
// numeric port removed. Empty when nothing is left.
std::string NormalizeHostCandidate(std::string_view candidate);

// The first `limit` bytes of the configuration with every credential value
// (ids, passwords, keys, short ids...) replaced by "***", for diagnostics.
std::string MaskedConfigExcerpt(std::string_view config, std::size_t limit);

}  // namespace tarnvel::xrayconfig
