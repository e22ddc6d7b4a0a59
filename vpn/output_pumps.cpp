/*
 * Drains child output pipes on detached threads. Each read of up to kPumpReadSize bytes is handled
 * as one unit of text. Xray text goes to standard error as it is, with a prefix. Tun2socks text
 * must pass FilterTun2SocksOutput, and then goes to both standard error and the tunnel log.
 */
#include "vpn/output_pumps.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>

#include "log/tunnel_log.h"
#include "vpn/developer_stream.h"

namespace tarnvel {

std::optional<std::string> FilterTun2SocksOutput(std::string_view chunk) {
    // The unit ends at its first zero byte and loses its trailing CR/LF; for example, a line
    // holding "level":"info" is dropped, while one with "level":"error" passes.
    const std::size_t zero = chunk.find('\0');
    if (zero != std::string_view::npos) {
        chunk = chunk.substr(0, zero);
    }
    while (!chunk.empty() && (chunk.back() == '\r' || chunk.back() == '\n')) {
        chunk.remove_suffix(1);
    }
    if (chunk.empty() || chunk.find("\"level\":\"info\"") != std::string_view::npos ||
        chunk.find("\"level\":\"debug\"") != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(chunk);
}

namespace {

void Pump(PumpedChild child, const std::string& stream, platform::PipeReader& reader) {
    // The buffer is zero-filled and one byte longer than any read.
    std::array<char, kPumpReadSize + 1> buffer{};
    for (;;) {
        const std::size_t got = reader.Read(buffer.data(), kPumpReadSize);
        // A read of 0 bytes means the pipe has broken, and the pump ends.
        if (got == 0) {
            return;
        }
        const std::string_view chunk(buffer.data(), got);
        if (child == PumpedChild::Xray) {
            // The unit is a zero-terminated text: it ends at its first zero byte.
            std::string text = "[Xray " + stream + "] ";
            // When there is no zero byte, find returns npos and min keeps the whole chunk; no line
            // end is added, so Xray's own line ends are what split the output.
            text.append(chunk.substr(0, std::min(chunk.size(), chunk.find('\0'))));
            WriteDeveloperText(text);
            continue;
        }
        if (auto text = FilterTun2SocksOutput(chunk)) {
            WriteDeveloperLine("[Tun2Socks " + stream + "] " + *text);
            WriteTunnelLog("[tun2socks " + stream + "] " + *text);
        }
    }
}

}  // namespace

void StartOutputPump(PumpedChild child, std::string stream, platform::PipeReader reader) {
    // The lambda takes ownership of stream and reader by move, so the detached thread keeps them
    // alive after the caller returns.
    std::thread([child, stream = std::move(stream), reader = std::move(reader)]() mutable {
        Pump(child, stream, reader);
        // The reader closes here, when the thread's copy goes.
    }).detach();
}

}  // namespace tarnvel
