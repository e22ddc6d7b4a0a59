#pragma once
// The UI's side of the control channel: one request, one reply, one
// connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnvel::ctl {

enum class Failure {
    kNone,
    kNotRunning,  // no pipe: the service is not running
    kBusy,        // the service stayed busy with other clients
    kDenied,      // the pipe's security refused this user
    kConnect,     // any other connect error
    kSend,        // the request could not be written
    kNoReply,     // closed without a reply: caller rejected or request refused
    kBadReply,    // a reply that does not follow the wire format
};

struct Exchange {
    Failure failure = Failure::kNone;
    std::uint32_t systemCode = 0;  // the connect error's system code
    std::string reply;             // valid when failure is kNone
};

// Connects (waiting up to 10 s while the pipe is busy), sends the request and
// reads the reply.
Exchange SendRequest(std::uint32_t command, std::string_view payload);

// A sentence for the user about a failed exchange.
std::string DescribeFailure(const Exchange& exchange);

// The start payload: mode byte ("1" proxy, "0" VPN), a line feed, the text.
std::string StartPayload(bool proxyMode, std::string_view config);

struct Status {
    bool running = false;
    bool tunnelUp = false;
    std::uint64_t up = 0;
    std::uint64_t down = 0;
};

// Parses "OK running=<r> tunnel=<t> up=<u> down=<d>"; empty when the text
// has another shape.
std::optional<Status> ParseStatusReply(std::string_view reply);

}  // namespace tarnvel::ctl
