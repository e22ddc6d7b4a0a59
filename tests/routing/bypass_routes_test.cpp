// Gateway detection and bypass routes against the emulated machine, with
// every command line the code starts.

#include "routing/bypass_routes.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/host/winsim/machine_rules.h"
#include "routing/physical_gateway.h"
#include "routing/tunnel_interface.h"
#include "tests/routing/network_fixture.h"

namespace tarnvel::testing {
namespace {

using routing::SessionRoutes;

// The only command lines the bypass code may start.
bool IsAllowedShape(const std::string& command) {
    // Three alternatives: a route DELETE of one dotted quad, a route ADD of a quad with a mask
    // quad, a gateway quad and METRIC 1, or a bare ipconfig; regex_match must cover the whole
    // command, so any appended text such as "& calc" fails.
    static const std::regex kShapes(
        "cmd\\.exe /C route DELETE \\d{1,3}(\\.\\d{1,3}){3}"
        "|cmd\\.exe /C route ADD \\d{1,3}(\\.\\d{1,3}){3} MASK \\d{1,3}(\\.\\d{1,3}){3} "
        "\\d{1,3}(\\.\\d{1,3}){3} METRIC 1"
        "|cmd\\.exe /C ipconfig");
    return std::regex_match(command, kShapes);
}

void RemovePhysicalDefaultRoute(platform::winsim::MachineState& machine) {
    std::erase_if(machine.ipv4Routes, [](const platform::winsim::Ipv4Route& route) {
        return route.destination == 0 && route.mask == 0;
    });
}

class BypassTest : public NetworkTest {};

TEST_F(BypassTest, GatewayFromTheRouteTable) {
    EXPECT_EQ(routing::FindPhysicalGateway(), "192.168.1.1");
    EXPECT_TRUE(Commands().empty());  // no ipconfig needed
}

TEST_F(BypassTest, FallbackReadsIpconfigWhenTheTableHasOnlyTunnelDefaults) {
    const std::uint32_t tunnel = AddTunnelAdapter("Tarnvel");
    Edit([&](platform::winsim::MachineState& machine) {
        RemovePhysicalDefaultRoute(machine);
        platform::winsim::Adapter* adapter = machine.FindAdapter(tunnel);
        platform::winsim::SetIpv4Addresses(machine, *adapter, {{0x0A005502, 24}});
        machine.ipv4Routes.push_back({0, 0, 0x0A005509, tunnel, 1});  // 10.0.85.9, on the tunnel
    });
    // Confirms that the adapter counts as the tunnel, which the table rule needs in order to pass
    // its route over.
    ASSERT_EQ(routing::FindTunnelInterfaceIndex(), tunnel);
    // The table rule passes the tunnel's route over; ipconfig still lists it.
    EXPECT_EQ(routing::FindPhysicalGateway(), "10.0.85.9");
    // Exactly one ipconfig run: the fallback starts no route command of its own.
    EXPECT_EQ(Commands(), std::vector<std::string>{"cmd.exe /C ipconfig"});
    EXPECT_NE(Log().find("diag: gateway from ipconfig fallback=10.0.85.9"), std::string::npos);
}

TEST_F(BypassTest, NoGatewayWhenOnlyTheTunnelGatewayIsLeft) {
    const std::uint32_t tunnel = AddTunnelAdapter("Tarnvel");
    Edit([&](platform::winsim::MachineState& machine) {
        RemovePhysicalDefaultRoute(machine);
        platform::winsim::Adapter* adapter = machine.FindAdapter(tunnel);
        platform::winsim::SetIpv4Addresses(machine, *adapter, {{0x0A005502, 24}});
        machine.ipv4Routes.push_back({0, 0, 0x0A005501, tunnel, 1});
    });
    // ipconfig prints the Wi-Fi's IPv6 gateway and the tunnel's 10.0.85.1:
    // neither is a physical IPv4 gateway.
    EXPECT_EQ(routing::FindPhysicalGateway(), "");
    // When ipconfig yields nothing usable, no fallback line is logged.
    EXPECT_EQ(Log().find("ipconfig fallback"), std::string::npos);
}

TEST_F(BypassTest, HostEntriesAreRoutedOnceViaTheStoredGateway) {
    SessionRoutes routes;
    routes.primaryServerAddress = "203.0.113.10";
    // Plain addresses, domain: and full: prefixes, the primary server, a duplicate, a geosite
    // rule, an IPv6 literal, an empty entry and an unresolvable name, each expected to be handled
    // differently below.
    for (const char* entry :
         {"203.0.113.20", "domain:203.0.113.21", "full:203.0.113.22", "203.0.113.10",
          "domain:203.0.113.20", "geosite:cn", "2001:db8::1", "", "no-such-host.invalid"}) {
        routing::AddHostBypassRoutes(routes, entry);
    }
    // The gateway is detected once and stored in routes; later entries reuse it, which is why no
    // ipconfig appears among the commands.
    EXPECT_EQ(routes.physicalGateway, "192.168.1.1");
    EXPECT_EQ(routes.bypassAddresses,
              (std::vector<std::string>{"203.0.113.20", "203.0.113.21", "203.0.113.22"}));
    for (const std::string& address : routes.bypassAddresses) {
        EXPECT_TRUE(HasRoute(address, "255.255.255.255", "192.168.1.1")) << address;
    }
    EXPECT_FALSE(HasRoute("203.0.113.10", "255.255.255.255", "192.168.1.1"));
    // Each ADD is preceded by a DELETE of the same destination, so an older route to that host is
    // replaced rather than doubled.
    EXPECT_EQ(Commands(),
              (std::vector<std::string>{
                  "cmd.exe /C route DELETE 203.0.113.20",
                  "cmd.exe /C route ADD 203.0.113.20 MASK 255.255.255.255 192.168.1.1 METRIC 1",
                  "cmd.exe /C route DELETE 203.0.113.21",
                  "cmd.exe /C route ADD 203.0.113.21 MASK 255.255.255.255 192.168.1.1 METRIC 1",
                  "cmd.exe /C route DELETE 203.0.113.22",
                  "cmd.exe /C route ADD 203.0.113.22 MASK 255.255.255.255 192.168.1.1 METRIC 1",
              }));
    const std::string log = Log();
    EXPECT_NE(log.find("bypass: 203.0.113.21 -> 203.0.113.21"), std::string::npos);
    // A single bypass line for .20, even though it was given twice.
    EXPECT_EQ(Count(log, "-> 203.0.113.20"), 1u);
    EXPECT_EQ(Count(log, "-> 203.0.113.10"), 0u);
    EXPECT_NE(log.find("bypass: no host route possible for 'geosite:cn'"), std::string::npos);
    EXPECT_NE(log.find("bypass: no host route possible for '2001:db8::1'"), std::string::npos);
    // An empty entry is dropped without a log line, unlike the geosite and IPv6 entries.
    EXPECT_EQ(Count(log, "no host route possible for ''"), 0u);
    EXPECT_NE(log.find("bypass: could not resolve 'no-such-host.invalid'"), std::string::npos);
}

TEST_F(BypassTest, NoGatewayMeansNoRoutes) {
    // RemovePhysicalDefaultRoute has the callback's signature, so it is passed to Edit directly.
    Edit(RemovePhysicalDefaultRoute);
    SessionRoutes routes;
    routing::AddHostBypassRoutes(routes, "203.0.113.20");
    routing::AddLanBypassRoutes(routes, {"192.168.50.0/24"});
    EXPECT_TRUE(routes.physicalGateway.empty());
    EXPECT_TRUE(routes.bypassAddresses.empty());
    // The host entry is logged as skipped and nothing is recorded for either call.
    EXPECT_NE(Log().find("bypass: no physical gateway, skipping routes for '203.0.113.20'"),
              std::string::npos);
    // Gateway detection may still run ipconfig, but no route command may appear.
    for (const std::string& command : Commands()) {
        EXPECT_EQ(command, "cmd.exe /C ipconfig");
    }
}

TEST_F(BypassTest, LanSubnetsAreRoutedAsWritten) {
    SessionRoutes routes;
    routing::AddLanBypassRoutes(
        routes, {"192.168.50.0/24", "10.9.9.9", "172.16.0.0/abc", "fe80::/64", "10.20.0.0/16xyz"});
    EXPECT_EQ(routes.physicalGateway, "192.168.1.1");
    EXPECT_TRUE(routes.bypassAddresses.empty());  // LAN routes are not recorded
    EXPECT_TRUE(HasRoute("192.168.50.0", "255.255.255.0", "192.168.1.1"));
    EXPECT_TRUE(HasRoute("10.9.9.9", "255.255.255.255", "192.168.1.1"));
    EXPECT_TRUE(HasRoute("10.20.0.0", "255.255.0.0", "192.168.1.1"));
    EXPECT_EQ(Commands(),
              (std::vector<std::string>{
                  "cmd.exe /C route DELETE 192.168.50.0",
                  "cmd.exe /C route ADD 192.168.50.0 MASK 255.255.255.0 192.168.1.1 METRIC 1",
                  "cmd.exe /C route DELETE 10.9.9.9",
                  "cmd.exe /C route ADD 10.9.9.9 MASK 255.255.255.255 192.168.1.1 METRIC 1",
                  "cmd.exe /C route DELETE 10.20.0.0",
                  "cmd.exe /C route ADD 10.20.0.0 MASK 255.255.0.0 192.168.1.1 METRIC 1",
              }));
}

// Each entry joins an address or name to cmd.exe metacharacters; the test checks only that every
// command that runs fits IsAllowedShape.
TEST_F(BypassTest, HostileEntriesNeverReachACommandLine) {
    const std::vector<std::string> hostile = {
        "evil.example & calc.exe",
        "\"evil\" && del /q C:\\*",
        "x | shutdown /s",
        "1.2.3.4 && calc",
        "1.2.3.4\" & calc & \"",
        "1.2.3.4\n5.6.7.8",
        "domain:a b",
        "full:1.2.3.4&calc",
        "1.2.3.4%PATH%",
    };
    SessionRoutes routes;
    for (const std::string& entry : hostile) {
        routing::AddHostBypassRoutes(routes, entry);
    }
    // The same entries are tried as subnets, together with three that carry a prefix length, to
    // exercise the subnet parser.
    std::vector<std::string> subnets = hostile;
    subnets.push_back("1.2.3.4/24 & calc");
    subnets.push_back("1.2.3.0/24\" & calc & \"");
    subnets.push_back("1.2.3.0&calc/24");
    routing::AddLanBypassRoutes(routes, subnets);
    // A gateway that is no literal is refused too.
    routes.physicalGateway = "192.168.1.1 & calc";
    routing::AddLanBypassRoutes(routes, {"10.0.0.0/8"});
    // Both direct helpers return false for a gateway or mask that is not a literal.
    EXPECT_FALSE(routing::RouteHostViaGateway("1.2.3.4", "192.168.1.1|x"));
    EXPECT_FALSE(routing::RouteViaGateway("1.2.3.4", "255.0.0.0 & x", "192.168.1.1"));

    // Whatever the resolver makes of a name, only resolved addresses reach
    // a route command; "1.2.3.4/24 & calc" is 1.2.3.4 with the mask of /24.
    std::vector<std::string> commands = Commands();
    // Every command line started during the test must match one of the allowed shapes.
    for (const std::string& command : commands) {
        EXPECT_TRUE(IsAllowedShape(command)) << command;
    }
    EXPECT_TRUE(HasRoute("1.2.3.4", "255.255.255.0", "192.168.1.1") ||
                std::find(commands.begin(), commands.end(),
                          "cmd.exe /C route ADD 1.2.3.4 MASK 255.255.255.0 192.168.1.1 METRIC 1") !=
                    commands.end());
}

}  // namespace
}  // namespace tarnvel::testing
