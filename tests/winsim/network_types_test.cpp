/*
 * Unit tests for parsing and formatting IPv4 addresses and for converting between prefix lengths
 * and masks. They also cover parsing and formatting GUIDs in the braced registry form.
 */
#include <gtest/gtest.h>

#include "platform/network_types.h"

namespace tarnvel::platform {
namespace {

TEST(Ipv4Test, ParsesOnlyStrictDottedQuads) {
    EXPECT_EQ(ParseIpv4("192.168.1.1"), 0xC0A80101u);
    EXPECT_EQ(ParseIpv4("0.0.0.0"), 0u);
    // Leading zeros are read as decimal, so "010" is 10 (0x0A), not octal 8.
    EXPECT_EQ(ParseIpv4("010.001.1.1"), 0x0A010101u);
    // Rejects missing or empty parts, a trailing dot or space, values over 255, letters,
    // four-digit parts and a sign.
    for (const char* bad : {"", "1.2.3", "1.2.3.4.", "256.1.1.1", "1..2.3", "1.2.3.4 ", "a.b.c.d",
                            "1.2.3.0001", "-1.2.3.4"}) {
        EXPECT_FALSE(ParseIpv4(bad).has_value()) << bad;
    }
    EXPECT_EQ(FormatIpv4(0x0A005502), "10.0.85.2");
}

TEST(Ipv4Test, MasksAndPrefixLengths) {
    EXPECT_EQ(PrefixMask(0), 0u);
    EXPECT_EQ(PrefixMask(24), 0xFFFFFF00u);
    // Lengths above 32 give all ones.
    EXPECT_EQ(PrefixMask(40), 0xFFFFFFFFu);
    EXPECT_EQ(MaskPrefixLength(0xFFFFFF00u), 24u);
    // A non-contiguous mask has no prefix length and gives an empty optional.
    EXPECT_FALSE(MaskPrefixLength(0xFF00FF00u).has_value());
}

TEST(GuidTest, ReadsAndWritesTheRegistryForm) {
    // Lowercase hex is accepted, formatting gives uppercase inside braces, and the braces are
    // optional when parsing. A short last group or a wrong separator is rejected.
    auto guid = ParseGuid("{3c1f7a52-9d4e-4e01-9a11-6b2d8c0e5f14}");
    ASSERT_TRUE(guid.has_value());
    EXPECT_EQ(FormatGuid(*guid), "{3C1F7A52-9D4E-4E01-9A11-6B2D8C0E5F14}");
    EXPECT_EQ(ParseGuid("3C1F7A52-9D4E-4E01-9A11-6B2D8C0E5F14"), guid);
    EXPECT_FALSE(ParseGuid("{3C1F7A52-9D4E-4E01-9A11-6B2D8C0E5F1}").has_value());
    EXPECT_FALSE(ParseGuid("{3C1F7A52-9D4E-4E01-9A11+6B2D8C0E5F14}").has_value());
}

}  // namespace
}  // namespace tarnvel::platform
