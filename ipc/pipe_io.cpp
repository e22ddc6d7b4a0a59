/*
 * Moves exact byte counts over a pipe stream and reads a length-prefixed request payload.
 * ReadExact and WriteExact share TransferExact, which repeats the stream's partial read or write
 * until the whole span is done, passing the same time limit to each call. ReadRequestPayload reads
 * one length word with its own limit, decodes it, then reads exactly that many bytes under the
 * payload limit.
 */
#include "ipc/pipe_io.h"

#include <algorithm>

#include "ipc/wire_format.h"
#include "log/tunnel_log.h"

namespace tarnvel::ipc {
namespace {

template <typename Bytes, typename Operation>
bool TransferExact(Bytes bytes, std::uint32_t limitMs, const char* operationName,
                   Operation operation) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t moved = 0;
        switch (operation(bytes.subspan(done), limitMs, moved)) {
            case platform::IoStatus::kDone:
                break;
            case platform::IoStatus::kTimedOut:
                WriteTunnelLog(std::string("IPC: ") + operationName + " timed out after " +
                               std::to_string(limitMs) + "ms");
                return false;
            case platform::IoStatus::kClosed:
            case platform::IoStatus::kFailed:
                return false;
        }
        // A call that reports success but moves nothing would loop forever, so it counts as a
        // failure.
        if (moved == 0) {
            return false;
        }
        // Clamping to what is left keeps done from passing the span size if the stream reports
        // more bytes than it was given.
        done += std::min(moved, bytes.size() - done);
    }
    return true;
}

}  // namespace

bool ReadExact(platform::PipeStream& pipe, std::span<std::byte> buffer, std::uint32_t limitMs) {
    return TransferExact(buffer, limitMs, "ReadExact",
                         [&pipe](std::span<std::byte> rest, std::uint32_t limit,
                                 std::size_t& moved) { return pipe.ReadSome(rest, limit, moved); });
}

bool WriteExact(platform::PipeStream& pipe, std::span<const std::byte> bytes,
                std::uint32_t limitMs) {
    return TransferExact(
        bytes, limitMs, "WriteExact",
        [&pipe](std::span<const std::byte> rest, std::uint32_t limit, std::size_t& moved) {
            return pipe.WriteSome(rest, limit, moved);
        });
}

bool ReadRequestPayload(platform::PipeStream& pipe, std::string& payload) {
    WireWord lengthField{};
    if (!ReadExact(pipe, lengthField, kLengthReadLimitMs)) {
        return false;
    }
    const std::uint32_t length = DecodeWord(lengthField);
    // A zero length is a valid empty payload and no further bytes are read.
    if (length == 0) {
        payload.clear();
        return true;
    }
    // Lengths above kMaxPayloadBytes are refused before the buffer is allocated.
    if (length > kMaxPayloadBytes) {
        return false;
    }
    std::string buffer(length, '\0');
    if (!ReadExact(pipe, std::as_writable_bytes(std::span(buffer.data(), buffer.size())),
                   kPayloadReadLimitMs)) {
        return false;
    }
    // The payload is replaced only after the full read succeeds, so a failed read leaves it
    // unchanged.
    payload = std::move(buffer);
    return true;
}

}  // namespace tarnvel::ipc
