// The routing rules that need no machine: tables of cases.

#include <gtest/gtest.h>

#include "platform/network_types.h"
#include "routing/bypass_routes.h"
#include "routing/default_route.h"
#include "routing/ipv4_literal.h"
#include "routing/physical_gateway.h"

namespace tarnvel::routing {
namespace {

platform::Ipv4Address Ip(const char* text) {
    // The optional is dereferenced without a check, so it is used only with the well-formed
    // addresses in the tables below.
    return *platform::ParseIpv4(text);
}

platform::Ipv4RouteRow Default(const char* nextHop, std::uint32_t ifIndex, std::uint32_t metric) {
    // Destination 0 and mask 0 make a default route; the other fields follow the row's order of
    // next hop, interface and metric.
    return platform::Ipv4RouteRow{0, 0, Ip(nextHop), ifIndex, metric};
}

// The cases show the check is about shape only: four dot-separated groups of one to three digits,
// so 300, 999 and leading zeros pass. Whitespace, a newline, a fifth group or trailing shell text
// fails.
TEST(Ipv4Literal, Pattern) {
    struct Case {
        const char* text;
        bool literal;
    } cases[] = {
        {"1.2.3.4", true},       {"300.1.1.1", true},   {"999.999.999.999", true},
        {"01.002.3.4", true},    {"1.2.3", false},      {"1.2.3.4.5", false},
        {"1.2.3.4 ", false},     {" 1.2.3.4", false},   {"1.2.3.4\n", false},
        {"1.2.3.4\n& x", false}, {"1234.1.1.1", false}, {"a.b.c.d", false},
        {"1..2.3", false},       {"", false},           {"1.2.3.4&&calc", false},
        {"::1", false},
    };
    for (const Case& c : cases) {
        // The text is quoted in the message so the whitespace cases can be read.
        EXPECT_EQ(IsIpv4Literal(c.text), c.literal) << "'" << c.text << "'";
    }
}

TEST(ResolveIPv4, LiteralsAndEmpty) {
    // A literal comes back unchanged even when an octet is out of range; an empty name, an unknown
    // name and a name with shell characters give nothing.
    EXPECT_EQ(ResolveIPv4("300.1.1.1"), std::vector<std::string>{"300.1.1.1"});
    EXPECT_TRUE(ResolveIPv4("").empty());
    EXPECT_TRUE(ResolveIPv4("no-such-host.invalid").empty());
    EXPECT_TRUE(ResolveIPv4("a host & calc").empty());
    // Depends on the host resolving localhost to the single IPv4 address 127.0.0.1.
    EXPECT_EQ(ResolveIPv4("localhost"), std::vector<std::string>{"127.0.0.1"});
}

TEST(PhysicalGateway, TableChoice) {
    // Interface index of the tunnel adapter in these cases; 0 stands for no tunnel adapter.
    constexpr std::uint32_t kTunnel = 40;
    struct Case {
        const char* name;
        std::vector<platform::Ipv4RouteRow> table;
        std::uint32_t tunnelIfIndex;
        const char* gateway;  // nullptr: none
    } cases[] = {
        {"lowest metric",
         {Default("192.168.1.1", 12, 35), Default("10.1.1.1", 13, 25)},
         0,
         "10.1.1.1"},
        {"tie keeps the earlier row",
         {Default("10.1.1.1", 13, 25), Default("10.2.2.2", 14, 25)},
         0,
         "10.1.1.1"},
        {"tunnel next hop", {Default("10.0.85.1", kTunnel, 1)}, kTunnel, nullptr},
        {"tunnel next hop without an adapter", {Default("10.0.85.1", 99, 1)}, 0, nullptr},
        {"tunnel interface",
         {Default("10.0.85.9", kTunnel, 1), Default("192.168.1.1", 12, 35)},
         kTunnel,
         "192.168.1.1"},
        {"on-link default", {Default("0.0.0.0", 12, 1)}, 0, nullptr},
        {"not a default route",
         {platform::Ipv4RouteRow{Ip("1.2.3.4"), 0xFFFFFFFF, Ip("192.168.1.1"), 12, 1}},
         0,
         nullptr},
        {"unsigned metrics",
         {Default("10.1.1.1", 13, 0xFFFFFFFF), Default("10.2.2.2", 14, 7)},
         0,
         "10.2.2.2"},
        {"empty table", {}, 0, nullptr},
    };
    for (const Case& c : cases) {
        std::optional<platform::Ipv4Address> gateway =
            ChoosePhysicalGateway(c.table, c.tunnelIfIndex);
        if (c.gateway == nullptr) {
            EXPECT_FALSE(gateway) << c.name;
        } else {
            // Comparing the optional with a value passes only when it holds that address.
            EXPECT_EQ(gateway, Ip(c.gateway)) << c.name;
        }
    }
}

// ipconfig's layout: IPv6 gateways first, IPv4 ones on continuation lines.
constexpr const char* kIpconfigWifi =
    "\r\nWindows IP Configuration\r\n\r\n\r\nWireless LAN adapter Wi-Fi:\r\n\r\n"
    "   Connection-specific DNS Suffix  . : \r\n"
    "   IPv6 Address. . . . . . . . . . . : 2001:db8:1:0:5c2a:3bff:fe4d:1a2b\r\n"
    "   IPv4 Address. . . . . . . . . . . : 192.168.1.23\r\n"
    "   Subnet Mask . . . . . . . . . . . : 255.255.255.0\r\n"
    "   Default Gateway . . . . . . . . . : fe80::1%12\r\n"
    "                                       192.168.1.1\r\n";

TEST(PhysicalGateway, IpconfigOutput) {
    struct Case {
        const char* name;
        std::string output;
        const char* gateway;
    } cases[] = {
        {"IPv4 on the continuation line", kIpconfigWifi, "192.168.1.1"},
        {"IPv4 first", "   Default Gateway . . . . . . . . . : 10.1.1.1\n", "10.1.1.1"},
        {"only IPv6", "   Default Gateway . . . . . . . . . : fe80::1%12\n", ""},
        {"empty field, next adapter's gateway",
         "   Default Gateway . . . . . . . . . : \n\nEthernet adapter E:\n\n"
         "   Default Gateway . . . . . . . . . : 172.16.0.1\n",
         "172.16.0.1"},
        {"a later field is no continuation",
         "   Default Gateway . . . . . . . . . : fe80::1%12\n"
         "   DNS Servers . . . . . . . . . . . : 192.168.1.1\n",
         ""},
        {"tunnel gateway passed over",
         "Unknown adapter Tarnvel:\n   Default Gateway . . . . . . . . . : 10.0.85.1\n"
         "Wireless LAN adapter Wi-Fi:\n   Default Gateway . . . . . . . . . : fe80::1%12\n"
         "                                       192.168.1.1\n",
         "192.168.1.1"},
        {"only the tunnel", "   Default Gateway . . . . . . . . . : 10.0.85.1\n", ""},
        {"0.0.0.0 passed over", "   Default Gateway . . . . . . . . . : 0.0.0.0\n", ""},
        {"no label", "   Standardgateway . . . . . . . . . : 192.168.1.1\n", ""},
        {"nothing", "", ""},
    };
    for (const Case& c : cases) {
        // An empty string means no gateway, unlike the optional that ChoosePhysicalGateway
        // returns.
        EXPECT_EQ(GatewayFromIpconfigOutput(c.output), c.gateway) << c.name;
    }
}

// Without "/" the mask is /32. After "/" leading spaces, a sign and trailing letters are accepted,
// and the value is clamped to 0..32, so /40 and fe80::/64 give 255.255.255.255. No digits, or a
// value outside the 32-bit signed range, is Malformed. The address is neither masked nor
// range-checked, and a non-literal gives NonIpv4 with its mask still worked out.
TEST(LanSubnet, Masks) {
    using Status = LanSubnet::Status;
    struct Case {
        const char* entry;
        Status status;
        const char* address;
        const char* mask;
    } cases[] = {
        {"192.168.1.0/24", Status::Ok, "192.168.1.0", "255.255.255.0"},
        {"10.9.9.9", Status::Ok, "10.9.9.9", "255.255.255.255"},
        {"10.0.0.0/0", Status::Ok, "10.0.0.0", "0.0.0.0"},
        {"10.0.0.0/40", Status::Ok, "10.0.0.0", "255.255.255.255"},
        {"10.0.0.0/-3", Status::Ok, "10.0.0.0", "0.0.0.0"},
        {"10.0.0.0/abc", Status::Malformed, "", ""},
        {"10.0.0.0/8abc", Status::Ok, "10.0.0.0", "255.0.0.0"},
        {"10.0.0.0/ +16", Status::Ok, "10.0.0.0", "255.255.0.0"},
        {"10.0.0.0/", Status::Malformed, "", ""},
        {"10.0.0.0/99999999999", Status::Malformed, "", ""},
        {"10.0.0.0/2147483647", Status::Ok, "10.0.0.0", "255.255.255.255"},
        {"10.0.0.0/-2147483648", Status::Ok, "10.0.0.0", "0.0.0.0"},
        {"10.0.0.0/-2147483649", Status::Malformed, "", ""},
        {"10.1.2.3/16", Status::Ok, "10.1.2.3", "255.255.0.0"},  // not masked
        {"300.1.1.1/32", Status::Ok, "300.1.1.1", "255.255.255.255"},
        {"fe80::/64", Status::NonIpv4, "fe80::", "255.255.255.255"},
        {"lan/24", Status::NonIpv4, "lan", "255.255.255.0"},
        {"1.2.3.4 & calc/24", Status::NonIpv4, "1.2.3.4 & calc", "255.255.255.0"},
        {"\"1.2.3.4\"/24", Status::NonIpv4, "\"1.2.3.4\"", "255.255.255.0"},
        {"", Status::NonIpv4, "", "255.255.255.255"},
    };
    for (const Case& c : cases) {
        LanSubnet subnet = ParseLanSubnet(c.entry);
        EXPECT_EQ(subnet.status, c.status) << c.entry;
        // A Malformed entry carries no address or mask worth comparing.
        if (c.status != Status::Malformed) {
            EXPECT_EQ(subnet.address, c.address) << c.entry;
            EXPECT_EQ(subnet.mask, c.mask) << c.entry;
        }
    }
}

// A single leading "domain:" or "full:" is stripped, so "domain:full:x" keeps "full:x". Any other
// colon form, including geosite:, regexp: and IPv6 addresses, gives an empty host; plain names and
// IPv4 addresses pass through.
TEST(BypassEntry, Host) {
    struct Case {
        const char* entry;
        const char* host;
    } cases[] = {
        {"panel.example.com", "panel.example.com"},
        {"domain:example.com", "example.com"},
        {"full:www.example.com", "www.example.com"},
        {"domain:full:x", "full:x"},
        {"domain:", ""},
        {"full:", ""},
        {"geosite:cn", ""},
        {"regexp:.*", ""},
        {"2001:db8::1", ""},
        {"1.2.3.4", "1.2.3.4"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BypassEntryHost(c.entry), c.host) << c.entry;
    }
}

TEST(DefaultRoute, WinsTies) {
    constexpr std::uint32_t kTunnel = 40;
    struct Case {
        const char* name;
        std::vector<platform::Ipv4RouteRow> table;
        std::uint32_t tunnelIfIndex;
        bool present;
        bool wins;
    } cases[] = {
        {"tie wins",
         {Default("10.0.85.1", kTunnel, 5), Default("192.168.1.1", 12, 5)},
         kTunnel,
         true,
         true},
        {"physical lower",
         {Default("10.0.85.1", kTunnel, 5), Default("192.168.1.1", 12, 4)},
         kTunnel,
         true,
         false},
        {"tunnel lower",
         {Default("10.0.85.1", kTunnel, 6), Default("192.168.1.1", 12, 35)},
         kTunnel,
         true,
         true},
        {"no tunnel route", {Default("192.168.1.1", 12, 35)}, kTunnel, false, false},
        {"nothing at all", {}, 0, false, false},
        {"other next hop on the tunnel interface",
         {Default("10.0.85.9", kTunnel, 1), Default("192.168.1.1", 12, 35)},
         kTunnel,
         true,
         true},
        {"via 10.0.85.1 without a tunnel adapter",
         {Default("10.0.85.1", 77, 1), Default("192.168.1.1", 12, 35)},
         0,
         true,
         true},
        {"second tunnel route is the low one",
         {Default("10.0.85.1", kTunnel, 50), Default("192.168.1.1", 12, 35),
          Default("10.0.85.9", kTunnel, 2)},
         kTunnel,
         true,
         true},
        {"host route is no default",
         {platform::Ipv4RouteRow{Ip("1.1.1.1"), 0xFFFFFFFF, Ip("10.0.85.1"), kTunnel, 1},
          Default("192.168.1.1", 12, 35)},
         kTunnel,
         false,
         false},
    };
    for (const Case& c : cases) {
        // Presence is worked out here from the per-row test, so each case checks both the row rule
        // and the whole-table result.
        bool present = false;
        for (const platform::Ipv4RouteRow& row : c.table) {
            present = present || IsTunnelDefaultRoute(row, c.tunnelIfIndex);
        }
        EXPECT_EQ(present, c.present) << c.name;
        EXPECT_EQ(TunnelDefaultRouteWinsIn(c.table, c.tunnelIfIndex), c.wins) << c.name;
    }
}

}  // namespace
}  // namespace tarnvel::routing
