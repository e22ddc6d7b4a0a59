/*
 * Converts between text and numeric forms of IPv4 addresses, prefix masks and GUIDs, using no
 * operating-system call. Each parser returns empty on any malformed input and never a partial
 * value. HexValue and ReadHex serve only the GUID parser, which checks the length and dash
 * positions first so that every read stays inside the text.
 */
#include "platform/network_types.h"

#include <cstdio>

namespace tarnvel::platform {
namespace {

// -1 marks a character that is not a hex digit. ReadHex stops on it.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads `digits` hex digits at `text[at]` into `value`.
bool ReadHex(std::string_view text, std::size_t at, std::size_t digits, std::uint64_t& value) {
    // The caller must make sure `at + digits` lies within `text`, because nothing is checked here.
    // For example, "1F" gives 0x1F.
    value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        int nibble = HexValue(text[at + i]);
        if (nibble < 0) {
            return false;
        }
        value = (value << 4) | static_cast<std::uint64_t>(nibble);
    }
    return true;
}

}  // namespace

std::optional<Ipv4Address> ParseIpv4(std::string_view text) {
    Ipv4Address address = 0;
    std::size_t i = 0;
    for (int group = 0; group < 4; ++group) {
        if (group > 0) {
            if (i >= text.size() || text[i] != '.') {
                return std::nullopt;
            }
            ++i;
        }
        unsigned value = 0;
        std::size_t digits = 0;
        // The `digits < 4` cap stops the scan at a fourth digit, so "1234" counts 4 digits and is
        // rejected below. Leading zeros pass, so "010" reads as 10.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++digits;
            ++i;
        }
        if (digits == 0 || digits > 3 || value > 255) {
            return std::nullopt;
        }
        address = (address << 8) | value;
    }
    if (i != text.size()) {
        return std::nullopt;
    }
    return address;
}

std::string FormatIpv4(Ipv4Address address) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", (address >> 24) & 0xFFu,
                  (address >> 16) & 0xFFu, (address >> 8) & 0xFFu, address & 0xFFu);
    return buffer;
}

Ipv4Address PrefixMask(unsigned prefixLength) {
    if (prefixLength == 0) {
        return 0;
    }
    if (prefixLength >= 32) {
        return 0xFFFFFFFFu;
    }
    // The 0 and 32 cases above avoid a shift by 32, which is undefined for a 32-bit value. For
    // example, /24 gives 0xFFFFFF00.
    return 0xFFFFFFFFu << (32 - prefixLength);
}

std::optional<unsigned> MaskPrefixLength(Ipv4Address mask) {
    unsigned length = 0;
    // Counts leading ones, then the round trip rejects gaps. 0xFF00FF00 counts 8, PrefixMask(8) is
    // 0xFF000000, which differs, so the result is empty. A mask of 0 gives 0.
    while (length < 32 && (mask & (0x80000000u >> length)) != 0) {
        ++length;
    }
    if (PrefixMask(length) != mask) {
        return std::nullopt;
    }
    return length;
}

std::optional<Guid> ParseGuid(std::string_view text) {
    // Braces are stripped only when both are there with 36 characters between. A single brace
    // fails the length test.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    }
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
        text[23] != '-') {
        return std::nullopt;
    }
    Guid guid;
    std::uint64_t value = 0;
    if (!ReadHex(text, 0, 8, value)) {
        return std::nullopt;
    }
    guid.data1 = static_cast<std::uint32_t>(value);
    if (!ReadHex(text, 9, 4, value)) {
        return std::nullopt;
    }
    guid.data2 = static_cast<std::uint16_t>(value);
    if (!ReadHex(text, 14, 4, value)) {
        return std::nullopt;
    }
    guid.data3 = static_cast<std::uint16_t>(value);
    // Start offsets of the eight data4 bytes, skipping the dash at 23.
    static constexpr std::size_t kByteOffsets[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (std::size_t i = 0; i < 8; ++i) {
        if (!ReadHex(text, kByteOffsets[i], 2, value)) {
            return std::nullopt;
        }
        guid.data4[i] = static_cast<std::uint8_t>(value);
    }
    return guid;
}

std::string FormatGuid(const Guid& guid) {
    // The formatted GUID is 38 characters plus a terminator, which fits in 40.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.data1), static_cast<unsigned>(guid.data2),
                  static_cast<unsigned>(guid.data3), guid.data4[0], guid.data4[1], guid.data4[2],
                  guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
    return buffer;
}

}  // namespace tarnvel::platform
