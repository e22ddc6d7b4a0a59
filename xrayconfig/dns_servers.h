#pragma once
// The session's DNS servers: the IPv4 servers the configuration names, or a
// fixed public pair when it names none.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnvel::xrayconfig {

inline constexpr std::size_t kMaxDnsServers = 4;

// Up to four distinct dotted-quad strings from the "servers" array of the
// configuration's "dns" object, in order of first appearance.
std::vector<std::string> ExtractConfiguredDnsServers(std::string_view config);

// The first four configured servers, or "9.9.9.9" and "149.112.112.112" when
// none are configured. Never empty.
std::vector<std::string> GetDnsServerList(const std::vector<std::string>& configuredDnsServers);

// ["a","b"] of the first four entries, no spaces; "[]" for an empty list.
std::string FormatJsonStringArray(const std::vector<std::string>& items);

// The first four entries, each quoted, joined by `separator`.
std::string JoinQuoted(const std::vector<std::string>& items, std::string_view separator);

// Bounds of the "servers" array after the first quoted key dns: the position
// of its '[' and of the ']' that closes it. The quoted key servers must start
// at most `maxKeyDistance` bytes after the quoted key dns, and the '[' must lie
// at most `maxBracketDistance` bytes after the quoted key servers.
struct ArrayBounds {
    std::size_t open;
    std::size_t close;
};
bool FindDnsServersArray(std::string_view config, std::size_t maxKeyDistance,
                         std::size_t maxBracketDistance, ArrayBounds& bounds);

}  // namespace tarnvel::xrayconfig
