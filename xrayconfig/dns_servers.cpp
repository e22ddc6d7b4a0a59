/*
 * Reads the session's DNS servers straight from the configuration text without parsing JSON.
 * FindDnsServersArray finds the first quoted "dns" key, a "servers" key near it, and the bracketed
 * array after that. ExtractConfiguredDnsServers then scans only that array for quoted dotted
 * quads. GetDnsServerList supplies the fixed pair when nothing was found, and JoinQuoted and
 * FormatJsonStringArray turn a list into text. Each step keeps at most kMaxDnsServers entries.
 */
#include "xrayconfig/dns_servers.h"

#include <algorithm>

#include "xrayconfig/config_regex.h"
#include "xrayconfig/text_edit.h"

namespace tarnvel::xrayconfig {

bool FindDnsServersArray(std::string_view config, std::size_t maxKeyDistance,
                         std::size_t maxBracketDistance, ArrayBounds& bounds) {
    const std::size_t dns = FindQuotedKey(config, "dns");
    if (dns == kNotFound) {
        return false;
    }
    const std::size_t servers = FindQuotedKey(config, "servers", dns);
    // The distance limit stops a "servers" key that belongs to an unrelated object far from "dns"
    // from being taken; with 2000, a key 2,500 bytes after "dns" is refused.
    if (servers == kNotFound || servers - dns > maxKeyDistance) {
        return false;
    }
    // This takes the first '[' after the key even when it is not the key's value; the bracket
    // distance limit bounds how far it may be.
    const std::size_t open = config.find('[', servers);
    if (open == std::string_view::npos || open - servers > maxBracketDistance) {
        return false;
    }
    const std::size_t close = FindClosingBracket(config, open, BracketScan::kAnyKind);
    if (close == kNotFound) {
        return false;
    }
    bounds = {open, close};
    return true;
}

std::vector<std::string> ExtractConfiguredDnsServers(std::string_view config) {
    static const Pattern kDnsAddress =
        CompilePattern(R"re("(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})")re");
    std::vector<std::string> servers;
    ArrayBounds bounds{};
    if (!FindDnsServersArray(config, 2000, 64, bounds)) {
        return servers;
    }
    // The slice includes both brackets, so matches never reach text after the array.
    const std::string_view array = config.substr(bounds.open, bounds.close - bounds.open + 1);
    ForEachMatch(array, kDnsAddress, [&](const TextMatch& match) {
        std::string address(Capture(match, 1));
        // A linear duplicate check is enough, because the list never holds more than four entries.
        if (std::find(servers.begin(), servers.end(), address) == servers.end()) {
            servers.push_back(std::move(address));
        }
        // Returning false at four entries stops the scan; for example, six distinct addresses
        // yield the first four.
        return servers.size() < kMaxDnsServers;
    });
    return servers;
}

std::vector<std::string> GetDnsServerList(const std::vector<std::string>& configuredDnsServers) {
    if (configuredDnsServers.empty()) {
        return {"9.9.9.9", "149.112.112.112"};
    }
    // Six configured servers give the first four here, in their original order.
    const std::size_t count = std::min(configuredDnsServers.size(), kMaxDnsServers);
    return {configuredDnsServers.begin(),
            configuredDnsServers.begin() + static_cast<std::ptrdiff_t>(count)};
}

std::string JoinQuoted(const std::vector<std::string>& items, std::string_view separator) {
    std::string joined;
    const std::size_t count = std::min(items.size(), kMaxDnsServers);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            joined.append(separator);
        }
        // For example, items a and b with separator ", " give "a", "b" with each name in double
        // quotes.
        joined.append("\"").append(items[i]).append("\"");
    }
    return joined;
}

std::string FormatJsonStringArray(const std::vector<std::string>& items) {
    std::string array = "[";
    // An empty list gives "[]" because JoinQuoted returns an empty string.
    array.append(JoinQuoted(items, ",")).push_back(']');
    return array;
}

}  // namespace tarnvel::xrayconfig
