/*
 * Finds the port of the SOCKS inbound in Xray configuration text by regular-expression search
 * instead of parsing the JSON. It tries three patterns from the most to the least specific and
 * falls back to the default SOCKS port. The progress wrapper logs which pattern matched and
 * returns the same port.
 */
#include "vpn/connect_socks_port.h"

#include <charconv>
#include <string>

#include "vpn/developer_stream.h"
#include "xrayconfig/config_regex.h"
#include "xrayconfig/socks_ports.h"

namespace tarnvel {

namespace {

using xrayconfig::Capture;
using xrayconfig::CompilePattern;
using xrayconfig::Pattern;
using xrayconfig::TextMatch;

// 1 to 5 digits with a value in 1..65535; 0 otherwise.
std::uint16_t PortFromDigits(std::string_view digits) {
    // More than five digits is rejected before parsing, so the value always fits in unsigned; e.g.
    // "123456" gives 0 while "10808" gives 10808.
    if (digits.empty() || digits.size() > 5) {
        return 0;
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars must consume every digit and the value must lie in 1..65535, so "0" and "70000"
    // both give 0.
    if (error != std::errc() || end != digits.data() + digits.size() || value < 1 ||
        value > 65535) {
        return 0;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

SocksPortDetection DetectSocksPort(std::string_view config) {
    // The static patterns are compiled once, on the first call, and the expressions below hold
    // references to them.
    static const Pattern kSocksTag =
        CompilePattern(R"re("tag"\s*:\s*"(?:in_proxy|socks-in|socks)")re");
    static const Pattern kSocksProtocol = CompilePattern(R"re("protocol"\s*:\s*"socks")re");
    static const Pattern kPort = CompilePattern(R"re("port"\s*:\s*(\d+))re");
    // head [\s\S]{0,window}? tail, the port captured in the head or the tail.
    struct Expression {
        SocksPortDetection::Source source;
        const Pattern& head;
        std::size_t window;
        const Pattern& tail;
        bool portInHead;
    };
    // A tagged inbound wins. Next comes a socks protocol followed by a port within 500 characters,
    // then a port followed within 300 characters by a socks protocol.
    const Expression expressions[] = {
        {SocksPortDetection::Source::TaggedInbound, kSocksTag, xrayconfig::kAnyDistance, kPort,
         false},
        {SocksPortDetection::Source::SocksProtocol, kSocksProtocol, 500, kPort, false},
        {SocksPortDetection::Source::ReverseSearch, kPort, 300, kSocksProtocol, true},
    };
    for (const Expression& e : expressions) {
        bool matched = false;
        std::uint16_t port = 0;
        xrayconfig::ForEachWindowedMatch(
            config, e.head, e.window, e.tail, [&](const TextMatch& head, const TextMatch& tail) {
                matched = true;
                // The reverse search finds the port before the protocol, so its digits are in the
                // head match; the other two expressions take them from the tail.
                port = PortFromDigits(Capture(e.portInHead ? head : tail, 1));
                return false;
            });
        if (matched) {
            // The first expression that matches at all decides. A match with an unusable port,
            // e.g. "port": 0, gives the default port instead of trying the next expression.
            return {e.source, port != 0 ? port : xrayconfig::kDefaultSocksPort};
        }
    }
    return {SocksPortDetection::Source::None, xrayconfig::kDefaultSocksPort};
}

std::uint16_t DetectSocksPortWithProgress(std::string_view config) {
    WriteDeveloperLine("VPN Service: Analyzing config to find SOCKS port...");
    const SocksPortDetection found = DetectSocksPort(config);
    const std::string port = std::to_string(found.port);
    switch (found.source) {
        case SocksPortDetection::Source::TaggedInbound:
            WriteDeveloperLine("VPN Service: Found tagged SOCKS inbound on port " + port);
            break;
        case SocksPortDetection::Source::SocksProtocol:
            WriteDeveloperLine("VPN Service: Found SOCKS protocol on port " + port);
            break;
        case SocksPortDetection::Source::ReverseSearch:
            WriteDeveloperLine("VPN Service: Found SOCKS port (reverse search) " + port);
            break;
        case SocksPortDetection::Source::None:
            WriteDeveloperLine(
                "VPN Service: WARNING - Could not find SOCKS inbound in config, using default "
                "port " +
                port);
            break;
    }
    // Written for every source, the fallback included, so the log always shows the port in use.
    WriteDeveloperLine("VPN Service: Xray SOCKS port detected as " + port);
    return found.port;
}

}  // namespace tarnvel
