#pragma once
// The control channel's wire format. Request: command (u32), payload length
// (u32), payload. Reply: length (u32), text. Integers are little-endian;
// there is no magic number, version or checksum.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnvel::ipc {

inline constexpr std::uint32_t kCommandPing = 1;
inline constexpr std::uint32_t kCommandStart = 2;
inline constexpr std::uint32_t kCommandStop = 3;
inline constexpr std::uint32_t kCommandStatus = 4;

// Largest payload a request may carry (16 MiB, inclusive).
inline constexpr std::uint32_t kMaxPayloadBytes = 0x1000000;

// Limits of single read and write operations, in milliseconds.
inline constexpr std::uint32_t kCommandReadLimitMs = 1500;
inline constexpr std::uint32_t kLengthReadLimitMs = 8000;
inline constexpr std::uint32_t kPayloadReadLimitMs = 8000;
inline constexpr std::uint32_t kWriteLimitMs = 8000;

using WireWord = std::array<std::byte, 4>;

constexpr WireWord EncodeWord(std::uint32_t value) {
    return {std::byte(value & 0xFF), std::byte((value >> 8) & 0xFF),
            std::byte((value >> 16) & 0xFF), std::byte((value >> 24) & 0xFF)};
}

constexpr std::uint32_t DecodeWord(const WireWord& bytes) {
    return std::to_integer<std::uint32_t>(bytes[0]) |
           (std::to_integer<std::uint32_t>(bytes[1]) << 8) |
           (std::to_integer<std::uint32_t>(bytes[2]) << 16) |
           (std::to_integer<std::uint32_t>(bytes[3]) << 24);
}

}  // namespace tarnvel::ipc
