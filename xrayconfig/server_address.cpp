/*
 * Finds the remote server's host in an Xray configuration by regex search rather than parsing.
 * ExtractServerAddress tries five head/tail pattern pairs in a fixed order and normalizes each
 * captured value with NormalizeHostCandidate. It skips empty or rejected local and placeholder
 * hosts and returns the first that remains. When none remains, it logs an excerpt from
 * MaskedConfigExcerpt. That function walks the text string by string and hides the values whose
 * key looks like a credential.
 */
#include "xrayconfig/server_address.h"

#include <algorithm>
#include <array>

#include "xrayconfig/config_regex.h"
#include "xrayconfig/developer_log.h"
#include "xrayconfig/text_edit.h"

namespace tarnvel::xrayconfig {

namespace {

char LowerAscii(char c) {
    // Lowers ASCII only; bytes of UTF-8 sequences pass unchanged.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return LowerAscii(c); });
    return lower;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    // Only text is lowered, so prefix must already be lower-case.
    return text.size() >= prefix.size() && LowerAscii(text.substr(0, prefix.size())) == prefix;
}

bool IsRejectedHost(std::string_view host) {
    static constexpr std::array<std::string_view, 6> kRejected = {
        "127.0.0.1", "localhost", "::1", "http", "https", "0.0.0.0"};
    const std::string lower = LowerAscii(host);
    return std::find(kRejected.begin(), kRejected.end(), lower) != kRejected.end();
}

// One candidate expression `head[\s\S]{0,window}?tail`; capture 1 of the
// tail is the candidate.
struct CandidatePattern {
    const Pattern& head;
    std::size_t window;
    const Pattern& tail;
};

const std::array<CandidatePattern, 5>& CandidatePatterns() {
    static const Pattern kProxyProtocol =
        CompilePattern(R"re("protocol"\s*:\s*"(?:vless|vmess|trojan|shadowsocks|hysteria)")re");
    static const Pattern kVnext = CompilePattern(R"re("vnext")re");
    static const Pattern kWireGuard = CompilePattern(R"re("protocol"\s*:\s*"wireguard")re");
    static const Pattern kOutbounds = CompilePattern(R"re("outbounds")re");
    static const Pattern kServers = CompilePattern(R"re("servers")re");
    static const Pattern kAddress = CompilePattern(R"re("address"\s*:\s*"([^"]+)")re");
    static const Pattern kEndpoint = CompilePattern(R"re("endpoint"\s*:\s*"([^"]+)")re");
    // Order is priority: an address after a proxy protocol comes first, then one after "vnext",
    // then a WireGuard endpoint, then any address after "outbounds" or "servers".
    static const std::array<CandidatePattern, 5> kAll = {{
        {kProxyProtocol, 1000, kAddress},
        {kVnext, 1000, kAddress},
        {kWireGuard, 2000, kEndpoint},
        {kOutbounds, 2000, kAddress},
        {kServers, 1000, kAddress},
    }};
    return kAll;
}

// Value names whose content is a credential, compared lower-cased.
bool IsCredentialKey(std::string_view key) {
    const std::string lower = LowerAscii(key);
    // Short names match exactly, since as substrings "id" would catch keys such as "hidden"; the
    // other parts match anywhere, so "publicKey" and "privateKey" both count through "key".
    if (lower == "id" || lower == "uuid" || lower == "pass" || lower == "psk") {
        return true;
    }
    for (std::string_view part :
         {"password", "key", "secret", "token", "shortid", "seed", "auth"}) {
        if (lower.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string NormalizeHostCandidate(std::string_view candidate) {
    const std::size_t first = candidate.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    // Trims spaces and tabs at both ends; a candidate made only of those yields empty.
    std::string_view host = candidate.substr(first, candidate.find_last_not_of(" \t") - first + 1);
    if (StartsWithIgnoringCase(host, "https://")) {
        host.remove_prefix(8);
    } else if (StartsWithIgnoringCase(host, "http://")) {
        host.remove_prefix(7);
    }
    host = host.substr(0, host.find('/'));
    // A bracketed IPv6 literal loses its brackets and any port, so "[2001:db8::1]:443" gives
    // "2001:db8::1"; without a ']' it falls through.
    if (host.size() > 2 && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close != std::string_view::npos) {
            return std::string(host.substr(1, close - 1));
        }
    }
    // A port is cut only after a single colon followed by digits alone: "host:8443" gives "host",
    // while "::1", "host:abc" and ":443" stay as written.
    const std::size_t colon = host.find(':');
    if (colon != std::string_view::npos && colon > 0 &&
        host.find(':', colon + 1) == std::string_view::npos && colon + 1 < host.size() &&
        std::all_of(host.begin() + static_cast<std::ptrdiff_t>(colon + 1), host.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
        return std::string(host.substr(0, colon));
    }
    return std::string(host);
}

std::string ExtractServerAddress(std::string_view config) {
    for (const CandidatePattern& pattern : CandidatePatterns()) {
        std::string found;
        // The callback returns false to stop at the first acceptable host and true to keep
        // looking; when every candidate is rejected, found stays empty and the next pattern is
        // tried.
        ForEachWindowedMatch(
            config, pattern.head, pattern.window, pattern.tail,
            [&](const TextMatch&, const TextMatch& tail) {
                const std::string_view candidate = Capture(tail, 1);
                std::string host = NormalizeHostCandidate(candidate);
                if (host.empty() || IsRejectedHost(host)) {
                    WriteDeveloperLine("VPN Service: Skipping non-server address candidate: " +
                                       std::string(candidate));
                    return true;
                }
                found = std::move(host);
                return false;
            });
        if (!found.empty()) {
            WriteDeveloperLine("VPN Service: Extracted server address: " + found);
            return found;
        }
    }
    WriteDeveloperLine(
        "VPN Service: Could not extract server address. Dumping first 500 chars of config:");
    WriteDeveloperLine(MaskedConfigExcerpt(config, 500));
    return {};
}

std::string MaskedConfigExcerpt(std::string_view config, std::size_t limit) {
    // A string that begins before end is copied only up to end, but a masked value is replaced
    // whole.
    const std::size_t end = std::min(limit, config.size());
    std::string out;
    out.reserve(end + 16);
    bool maskValue = false;  // the next value belongs to a credential key
    // Set inside an array that follows a credential key; each string in it is masked until the
    // first ']'.
    bool inMaskedArray = false;
    std::size_t i = 0;
    while (i < end) {
        const char c = config[i];
        if (c == '"') {
            const std::size_t close = SkipJsonString(config, i);
            const std::size_t stringEnd = close == kNotFound ? config.size() : close;
            const std::size_t after = SkipJsonSpace(config, stringEnd);
            // A string is a key when the next non-space byte after it is ':'; an unterminated
            // string is never a key.
            const bool isKey = close != kNotFound && after < config.size() && config[after] == ':';
            if (isKey) {
                // The bytes between the quotes decide whether the next value is masked; escape
                // sequences are compared as written.
                maskValue = IsCredentialKey(config.substr(i + 1, stringEnd - i - 2));
                out.append(config.substr(i, std::min(stringEnd, end) - i));
            } else if (maskValue || inMaskedArray) {
                out.append("\"***\"");
                maskValue = false;
            } else {
                out.append(config.substr(i, std::min(stringEnd, end) - i));
            }
            i = stringEnd;
            continue;
        }
        if (maskValue && c == '[') {
            inMaskedArray = true;
            maskValue = false;
        } else if (maskValue && c == '{') {
            maskValue = false;  // an object's own members are judged by their keys
        } else if (inMaskedArray && c == ']') {
            inMaskedArray = false;
        } else if (maskValue && !IsJsonSpace(c) && c != ':') {
            // A bare value (a number, for instance): masked up to its end.
            while (i < config.size() && !IsJsonSpace(config[i]) && config[i] != ',' &&
                   config[i] != '}' && config[i] != ']') {
                ++i;
            }
            // For example, "psk": 12345 comes out as "psk": ***.
            out.append("***");
            maskValue = false;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

}  // namespace tarnvel::xrayconfig
