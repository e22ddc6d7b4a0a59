#pragma once
// Small value types the network ports share: IPv4 addresses and GUIDs. Pure
// rules without any operating-system call, compiled in both builds.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnvel::platform {

// An IPv4 address in host byte order: 192.168.1.1 is 0xC0A80101. (The Win32
// rows hold network byte order; the win32 backend converts at the boundary.)
using Ipv4Address = std::uint32_t;

// Strict dotted quad: four groups of 1-3 digits, each at most 255.
std::optional<Ipv4Address> ParseIpv4(std::string_view text);

// "a.b.c.d" (inet_ntop).
std::string FormatIpv4(Ipv4Address address);

// 0 for prefix length 0, else all ones shifted left by 32 minus the length;
// lengths above 32 count as 32.
Ipv4Address PrefixMask(unsigned prefixLength);

// Number of leading one bits, or empty when the mask is not contiguous.
std::optional<unsigned> MaskPrefixLength(Ipv4Address mask);

// A GUID with the Win32 field layout.
struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    friend bool operator==(const Guid&, const Guid&) = default;
    friend auto operator<=>(const Guid&, const Guid&) = default;
};

// Reads "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", braces optional, any case.
std::optional<Guid> ParseGuid(std::string_view text);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case (StringFromGUID2).
std::string FormatGuid(const Guid& guid);

}  // namespace tarnvel::platform
