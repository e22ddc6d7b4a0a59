/*
 * Decides which strings count as dotted IPv4 for the routing code and turns host names into such
 * strings, asking the platform resolver only when the text is not already a literal.
 */
#include "routing/ipv4_literal.h"

#include <algorithm>

#include "platform/name_resolution.h"
#include "platform/network_types.h"

namespace tarnvel::routing {

bool IsIpv4Literal(std::string_view text) {
    std::size_t at = 0;
    for (int group = 0; group < 4; ++group) {
        if (group > 0) {
            if (at >= text.size() || text[at] != '.') {
                return false;
            }
            ++at;
        }
        std::size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            ++digits;
            ++at;
        }
        if (digits < 1 || digits > 3) {
            return false;
        }
    }
    return at == text.size();
}

std::vector<std::string> ResolveIPv4(const std::string& host) {
    if (host.empty()) {
        return {};
    }
    if (IsIpv4Literal(host)) {
        return {host};
    }
    std::optional<std::vector<platform::Ipv4Address>> found = platform::ResolveIpv4Addresses(host);
    std::vector<std::string> addresses;
    if (!found) {
        return addresses;
    }
    for (platform::Ipv4Address address : *found) {
        std::string text = platform::FormatIpv4(address);
        // A linear search drops repeats, keeping each address at its first position.
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
            addresses.push_back(std::move(text));
        }
    }
    return addresses;
}

}  // namespace tarnvel::routing
