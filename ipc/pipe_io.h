#pragma once
// Whole-message transfers on a pipe stream, each single operation bounded by
// a time limit.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/pipe_stream.h"

namespace tarnvel::ipc {

// Reads exactly `buffer.size()` bytes. False on a closed peer, an error, or a
// read operation that took longer than `limitMs` (logged as
// "IPC: ReadExact timed out after <limit>ms").
bool ReadExact(platform::PipeStream& pipe, std::span<std::byte> buffer, std::uint32_t limitMs);

// Writes exactly `bytes.size()` bytes; the same rules with "WriteExact".
bool WriteExact(platform::PipeStream& pipe, std::span<const std::byte> bytes,
                std::uint32_t limitMs);

// Reads the payload length and the payload (embedded zero bytes kept). False
// when either read fails or the length exceeds kMaxPayloadBytes (not logged).
bool ReadRequestPayload(platform::PipeStream& pipe, std::string& payload);

}  // namespace tarnvel::ipc
