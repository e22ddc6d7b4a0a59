#pragma once
// The IPv4 literal rule of the routing code, and name resolution to IPv4.

#include <string>
#include <string_view>
#include <vector>

namespace tarnvel::routing {

// True when the whole text is four groups of one to three ASCII digits joined
// by dots ("^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}$"), without a range check of
// the groups: 300.1.1.1 is a literal. Only texts of this form ever reach a
// route command as an address, gateway or mask.
bool IsIpv4Literal(std::string_view text);

// The distinct dotted IPv4 addresses of a host name, in resolver order; an
// IPv4 literal alone and unchanged; empty for an empty host or any failure.
std::vector<std::string> ResolveIPv4(const std::string& host);

}  // namespace tarnvel::routing
