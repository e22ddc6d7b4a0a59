#include "proxy/socks_port_detection.h"

#include <array>
#include <charconv>

#include "xrayconfig/config_regex.h"

namespace tarnvel {

namespace {

using xrayconfig::Pattern;

// Each search is "<head>[\s\S]*?<port member>" split in two: the lazy gap means the first port
// member after the end of the first head. When the first head has no port
// after it, no later head has one either, so one search of each suffices and
// the cost stays linear in the text.
const Pattern& PortMember() {
    static const Pattern pattern = xrayconfig::CompilePattern(R"("port"\s*:\s*(\d+))");
    return pattern;
}

// The heads, in the order they are tried.
const std::array<const Pattern*, 3>& PortSearchHeads() {
    static const Pattern inProxyTag = xrayconfig::CompilePattern(R"("tag"\s*:\s*"in_proxy")");
    static const Pattern socksProtocol = xrayconfig::CompilePattern(R"("protocol"\s*:\s*"socks")");
    static const Pattern inbounds = xrayconfig::CompilePattern(R"("inbounds")");
    static const std::array<const Pattern*, 3> heads = {&inProxyTag, &socksProtocol, &inbounds};
    return heads;
}

// The port digits of the first "<head> ... port" match, or nothing.
bool FindPortAfter(std::string_view config, const Pattern& head, std::string_view& digits) {
    xrayconfig::TextMatch headMatch;
    if (!xrayconfig::SearchIn(config, head, headMatch)) {
        return false;
    }
    const std::size_t headEnd =
        xrayconfig::MatchOffset(config, headMatch) + static_cast<std::size_t>(headMatch.length());
    xrayconfig::TextMatch portMatch;
    if (!xrayconfig::SearchFrom(config, headEnd, PortMember(), portMatch)) {
        return false;
    }
    digits = xrayconfig::Capture(portMatch, 1);
    return true;
}

}  // namespace

std::uint16_t DetectProxySocksPort(std::string_view config) {
    for (const Pattern* head : PortSearchHeads()) {
        std::string_view digits;
        if (!FindPortAfter(config, *head, digits)) {
            continue;
        }
        unsigned long value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error == std::errc() && end == digits.data() + digits.size() && value >= 1 &&
            value <= 65535) {
            return static_cast<std::uint16_t>(value);
        }
        return kDefaultProxySocksPort;
    }
    return kDefaultProxySocksPort;
}

}  // namespace tarnvel
