#pragma once
// Which local SOCKS port the connect sequence waits on, read from the
// configuration Xray was started with.

#include <cstdint>
#include <string_view>

namespace tarnvel {

struct SocksPortDetection {
    // Which of the three inbound expressions matched first; None when none
    // did.
    enum class Source { TaggedInbound, SocksProtocol, ReverseSearch, None };
    Source source = Source::None;
    // The captured port; 10807 when nothing matched or the matching
    // expression captured no valid port (later expressions are not tried).
    std::uint16_t port = 0;
};

SocksPortDetection DetectSocksPort(std::string_view config);

// Runs DetectSocksPort and writes its progress lines to standard error.
std::uint16_t DetectSocksPortWithProgress(std::string_view config);

}  // namespace tarnvel
