/*
 * Implements the client side of the service's control channel, using one pipe connection per
 * request. A request is a little-endian 32-bit command, a little-endian 32-bit payload length and
 * the payload. The reply is a little-endian 32-bit length followed by that many bytes. Connect
 * errors and transfer failures are recorded in Exchange::failure, and DescribeFailure turns them
 * into a sentence for the user. StartPayload builds the start command's payload, and
 * ParseStatusReply reads the status command's reply text.
 */
#include "tools/tarnvelctl/control_client.h"

#include <array>
#include <charconv>
#include <span>

#include "platform/pipe_client.h"

namespace tarnvel::ctl {
namespace {

constexpr std::uint32_t kConnectWaitMs = 10000;
// This limit applies to each WriteSome call, not to the write as a whole.
constexpr std::uint32_t kWriteLimitMs = 8000;
// A stop tears the whole session down before the reply is written.
constexpr std::uint32_t kReplyLimitMs = 60000;
// A reply length above 0x1000000 bytes is rejected before any buffer is sized for it.
constexpr std::uint32_t kMaxReplyBytes = 0x1000000;

// Loops until every byte has moved. It stops with false on any status other than kDone, or on a
// call that moved zero bytes, so a closed peer cannot make it spin forever.
template <typename Bytes, typename Operation>
bool TransferAll(Bytes bytes, std::uint32_t limitMs, Operation operation) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t moved = 0;
        if (operation(bytes.subspan(done), limitMs, moved) != platform::IoStatus::kDone ||
            moved == 0) {
            return false;
        }
        done += moved;
    }
    return true;
}

bool WriteAll(platform::PipeStream& pipe, std::span<const std::byte> bytes) {
    return TransferAll(bytes, kWriteLimitMs, [&](auto rest, std::uint32_t limit, auto& moved) {
        return pipe.WriteSome(rest, limit, moved);
    });
}

bool ReadAll(platform::PipeStream& pipe, std::span<std::byte> bytes) {
    return TransferAll(bytes, kReplyLimitMs, [&](auto rest, std::uint32_t limit, auto& moved) {
        return pipe.ReadSome(rest, limit, moved);
    });
}

// Writes the low byte first, e.g. 0x00000102 becomes the bytes 02 01 00 00.
void AppendWord(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// Consumes the literal name, then an unsigned decimal, and leaves rest just past the digits. For
// example, "running=1 tunnel=0" yields 1 and leaves " tunnel=0". A missing number, a sign or an
// overflow all fail.
bool ParseField(std::string_view& rest, std::string_view name, std::uint64_t& value) {
    if (!rest.starts_with(name)) {
        return false;
    }
    rest.remove_prefix(name.size());
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc() || end == rest.data()) {
        return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    return true;
}

}  // namespace

Exchange SendRequest(std::uint32_t command, std::string_view payload) {
    Exchange exchange;
    platform::PipeConnectError error = platform::PipeConnectError::kNone;
    auto pipe = platform::ConnectServicePipe(kConnectWaitMs, error, exchange.systemCode);
    if (!pipe) {
        // Any connect error without its own Failure value falls into kConnect; systemCode was
        // already filled by the connect call.
        switch (error) {
            case platform::PipeConnectError::kNotRunning:
                exchange.failure = Failure::kNotRunning;
                break;
            case platform::PipeConnectError::kBusy:
                exchange.failure = Failure::kBusy;
                break;
            case platform::PipeConnectError::kDenied:
                exchange.failure = Failure::kDenied;
                break;
            default:
                exchange.failure = Failure::kConnect;
                break;
        }
        return exchange;
    }
    std::string request;
    request.reserve(8 + payload.size());
    AppendWord(request, command);
    AppendWord(request, static_cast<std::uint32_t>(payload.size()));
    request.append(payload);
    if (!WriteAll(*pipe, std::as_bytes(std::span(request.data(), request.size())))) {
        // A rejected caller is disconnected while it still writes.
        exchange.failure = Failure::kNoReply;
        return exchange;
    }
    std::array<std::byte, 4> lengthField{};
    if (!ReadAll(*pipe, lengthField)) {
        exchange.failure = Failure::kNoReply;
        return exchange;
    }
    std::uint32_t length = 0;
    // Rebuilds the length starting from byte 3, which mirrors AppendWord's little-endian order.
    for (int i = 3; i >= 0; --i) {
        length = (length << 8) | std::to_integer<std::uint32_t>(lengthField[i]);
    }
    if (length > kMaxReplyBytes) {
        exchange.failure = Failure::kBadReply;
        return exchange;
    }
    // A zero length skips reading entirely, because TransferAll's loop never runs, and returns an
    // empty reply with kNone.
    exchange.reply.assign(length, '\0');
    if (!ReadAll(*pipe,
                 std::as_writable_bytes(std::span(exchange.reply.data(), exchange.reply.size())))) {
        // A reply cut short is cleared, so callers never see partial text.
        exchange.reply.clear();
        exchange.failure = Failure::kBadReply;
    }
    return exchange;
}

std::string DescribeFailure(const Exchange& exchange) {
    // The system code is appended only to the kDenied and kConnect sentences, the two cases where
    // connect set it.
    const std::string code = " (system error " + std::to_string(exchange.systemCode) + ")";
    switch (exchange.failure) {
        case Failure::kNone:
            return "";
        case Failure::kNotRunning:
            return "the Tarnvel tunnel service is not running";
        case Failure::kBusy:
            return "the Tarnvel tunnel service stayed busy with other clients; try again";
        case Failure::kDenied:
            return "access to the service pipe was denied" + code;
        case Failure::kConnect:
            return "could not connect to the service pipe" + code;
        case Failure::kSend:
            return "the request could not be sent";
        case Failure::kNoReply:
            return "the service closed the connection without a reply: it accepts only programs "
                   "in its own installation folder (see the service log), or the request was "
                   "incomplete or too large";
        case Failure::kBadReply:
            return "the service's reply was cut off or malformed";
    }
    return "";
}

// For example, StartPayload(true, "{}") gives "1\n{}".
std::string StartPayload(bool proxyMode, std::string_view config) {
    std::string payload;
    payload.reserve(config.size() + 2);
    payload.push_back(proxyMode ? '1' : '0');
    payload.push_back('\n');
    payload.append(config);
    return payload;
}

// The fields must come in exactly this order, separated by single spaces, with nothing after down,
// and running and tunnel must each be 0 or 1. For example, "OK running=1 tunnel=0 up=10 down=20"
// gives running true, tunnelUp false, up 10 and down 20.
std::optional<Status> ParseStatusReply(std::string_view reply) {
    std::uint64_t running = 0;
    std::uint64_t tunnel = 0;
    Status status;
    std::string_view rest = reply;
    if (!ParseField(rest, "OK running=", running) || !ParseField(rest, " tunnel=", tunnel) ||
        !ParseField(rest, " up=", status.up) || !ParseField(rest, " down=", status.down) ||
        !rest.empty() || running > 1 || tunnel > 1) {
        return std::nullopt;
    }
    status.running = running == 1;
    status.tunnelUp = tunnel == 1;
    return status;
}

}  // namespace tarnvel::ctl
