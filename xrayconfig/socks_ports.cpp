#include "xrayconfig/socks_ports.h"

#include <array>
#include <charconv>

#include "log/tunnel_log.h"
#include "xrayconfig/config_regex.h"

namespace tarnvel::xrayconfig {

namespace {

constexpr std::string_view kEmDash = "\xE2\x80\x94";

// A port text of 1 to 5 digits whose value lies in 1..65535; 0 otherwise.
std::uint16_t ParsePortText(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) {
        return 0;
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value < 1 ||
        value > 65535) {
        return 0;
    }
    return static_cast<std::uint16_t>(value);
}

// Replaces the first occurrence of the port member `from` by `to`; false when
// it is absent. An occurrence followed by another digit is a different port
// ("port": 1080 is not "port": 10807) and is passed over.
bool ReplaceFirstPortMember(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
        const std::size_t end = at + from.size();
        if (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            continue;
        }
        text.replace(at, from.size(), to);
        return true;
    }
    return false;
}

}  // namespace

std::uint16_t FindSocksPort(std::string_view config) {
    static const Pattern kSocksTag =
        CompilePattern(R"re("tag"\s*:\s*"(?:in_proxy|socks-in|socks)")re");
    static const Pattern kSocksProtocol = CompilePattern(R"re("protocol"\s*:\s*"socks")re");
    static const Pattern kPort = CompilePattern(R"re("port"\s*:\s*(\d+))re");
    // The three expressions, in order:
    //   "tag": "socks"-like, then the nearest "port" (capture in the tail),
    //   "protocol": "socks", then a "port" within 500 bytes (tail),
    //   a "port", then "protocol": "socks" within 300 bytes (head).
    struct Expression {
        const Pattern& head;
        std::size_t window;
        const Pattern& tail;
        bool portInHead;
    };
    const Expression expressions[] = {
        {kSocksTag, kAnyDistance, kPort, false},
        {kSocksProtocol, 500, kPort, false},
        {kPort, 300, kSocksProtocol, true},
    };
    for (const Expression& e : expressions) {
        std::uint16_t port = 0;
        ForEachWindowedMatch(config, e.head, e.window, e.tail,
                             [&](const TextMatch& head, const TextMatch& tail) {
                                 port = ParsePortText(Capture(e.portInHead ? head : tail, 1));
                                 return false;  // only the first match counts
                             });
        if (port != 0) {
            return port;
        }
    }
    return kDefaultSocksPort;
}

std::string RemapBusyPorts(std::string_view config, LoopbackPortProbe& probe,
                           std::string& statsAddress) {
    static const Pattern kApiTag = CompilePattern(R"re("tag"\s*:\s*"api")re");
    static const Pattern kPort = CompilePattern(R"re("port"\s*:\s*(\d+))re");
    std::string text(config);

    const std::uint16_t socks = FindSocksPort(text);
    if (socks != 0 && !probe.IsLoopbackPortFree(socks)) {
        const std::uint16_t moved = probe.FindFreeLoopbackPort();
        const std::string busy = std::to_string(socks);
        if (moved == 0) {
            WriteTunnelLog("ERROR: SOCKS port " + busy +
                           " is in use and no free loopback port was found");
            return text;
        }
        const std::string free = std::to_string(moved);
        if (!ReplaceFirstPortMember(text, "\"port\": " + busy, "\"port\": " + free)) {
            ReplaceFirstPortMember(text, "\"port\":" + busy, "\"port\":" + free);
        }
        WriteTunnelLog("WARNING: SOCKS port " + busy + " busy (another app?) " +
                       std::string(kEmDash) + " remapped to " + free);
    }

    // "tag": "api" followed within 400 bytes by a "port".
    bool found = false;
    TextMatch match;
    ForEachWindowedMatch(text, kApiTag, 400, kPort, [&](const TextMatch&, const TextMatch& tail) {
        match = tail;
        found = true;
        return false;
    });
    if (found) {
        const std::uint16_t api = ParsePortText(Capture(match, 1));
        if (api != 0 && !probe.IsLoopbackPortFree(api)) {
            const std::uint16_t moved = probe.FindFreeLoopbackPort();
            if (moved != 0) {
                const std::size_t digits = MatchOffset(text, match, 1);
                const std::size_t length = static_cast<std::size_t>(match.length(1));
                text.replace(digits, length, std::to_string(moved));
                WriteTunnelLog("WARNING: API port " + std::to_string(api) + " busy " +
                               std::string(kEmDash) + " remapped to " + std::to_string(moved));
                statsAddress = "127.0.0.1:" + std::to_string(moved);
            }
        }
    }
    return text;
}

}  // namespace tarnvel::xrayconfig
