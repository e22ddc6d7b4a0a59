// The "diag:" block against the emulated machine.

#include "routing/connect_diagnostics.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "platform/host/winsim/machine_rules.h"
#include "tests/routing/network_fixture.h"

namespace tarnvel::testing {
namespace {

namespace winsim = platform::winsim;

// The log's lines without their time stamps.
std::vector<std::string> LogTexts(const std::string& log) {
    // Splits on '\n' and strips a trailing '\r', so CRLF and LF logs give the same texts; e.g.
    // "...\r" becomes "...".
    std::vector<std::string> texts;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // The first 20 characters are taken as the time stamp and cut; a line of 20 characters or
        // fewer is kept whole rather than emptied.
        texts.push_back(line.size() > 20 ? line.substr(20) : line);
    }
    return texts;
}

// Adds nothing to NetworkTest, so each test starts on the home machine that SetUp prepares, with
// no tunnel adapter.
class DiagnosticsTest : public NetworkTest {};

TEST_F(DiagnosticsTest, BlockWithoutATunnel) {
    // Empty gateway and server: the block prints physical_gateway=(empty) and no server_bypass_ip
    // line, and with no tunnel every tunnel check reads no.
    routing::LogConnectDiagnostics("", "");
    // A whole-list comparison, so any extra, missing or reordered diag line fails.
    EXPECT_EQ(LogTexts(Log()), (std::vector<std::string>{
                                   "=== connect diagnostics begin ===",
                                   "diag: adapter_listed=no",
                                   "diag: adapter_ip_10.0.85.2=no",
                                   "diag: default_listed_Tarnvel=no",
                                   "diag: default_metric_wins=no",
                                   "diag: best_route 1.0.0.1 via 192.168.1.1 if=12 metric=35",
                                   "diag: best_route_via_Tarnvel=no",
                                   "diag: ipv6_default_present=yes",
                                   "diag: physical_gateway=(empty)",
                                   "diag: IPv4 default via 192.168.1.1 if=12 metric=35",
                                   "diag: IPv4 default route count=1",
                                   "=== connect diagnostics end ===",
                               }));
}

TEST_F(DiagnosticsTest, BlockWithTheTunnelWinning) {
    // The returned interface index is used for the routes below and for the expected best_route
    // text.
    const std::uint32_t tunnel = AddTunnelAdapter("Tarnvel");
    Edit([&](winsim::MachineState& machine) {
        // Gives the adapter the address that the adapter_ip check looks for.
        winsim::SetIpv4Addresses(machine, *machine.FindAdapter(tunnel), {{0x0A005502, 24}});
        // The tunnel's route with a next hop other than 10.0.85.1, and a third default.
        machine.ipv4Routes.push_back({0, 0, 0x0A005509, tunnel, 1});
        // A second default on interface 12 with metric 50, so the count reads 3: the machine's
        // own, the tunnel's and this one.
        machine.ipv4Routes.push_back({0, 0, 0xC0A801FE, 12, 50});
        // Every IPv6 default (prefix length 0) is removed first, so ipv6_default_present=yes can
        // only come from the tunnel's route.
        std::erase_if(machine.ipv6Routes,
                      [](const winsim::Ipv6Route& r) { return r.prefixLength == 0; });
        machine.ipv6Routes.push_back({"::", 0, tunnel, "::"});
    });
    routing::LogConnectDiagnostics("192.168.1.1", "203.0.113.10");
    const std::string log = Log();
    const std::string index = std::to_string(tunnel);
    // Each line only has to appear somewhere; the per-route "IPv4 default via" lines are counted
    // below instead of matched.
    for (const std::string& line :
         {std::string("diag: adapter_listed=yes"), std::string("diag: adapter_ip_10.0.85.2=yes"),
          std::string("diag: default_listed_Tarnvel=yes"),
          std::string("diag: default_metric_wins=yes"),
          "diag: best_route 1.0.0.1 via 10.0.85.9 if=" + index + " metric=6",
          std::string("diag: best_route_via_Tarnvel=yes"),
          std::string("diag: ipv6_default_present=yes"),  // on the tunnel adapter itself
          std::string("diag: physical_gateway=192.168.1.1"),
          std::string("diag: server_bypass_ip=203.0.113.10"),
          std::string("diag: IPv4 default route count=3")}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    // One line per IPv4 default route, three in all.
    EXPECT_EQ(Count(log, "diag: IPv4 default via "), 3u);
    // Checked after the block, so it must agree with adapter_listed=yes on the same machine.
    EXPECT_TRUE(routing::TunnelAdapterListed());
}

TEST_F(DiagnosticsTest, NoIpv6DefaultAndNoBestRoute) {
    Edit([](winsim::MachineState& machine) {
        machine.ipv4Routes.clear();
        machine.ipv6Routes.clear();
    });
    EXPECT_FALSE(routing::IPv6DefaultRoutePresent());
    EXPECT_FALSE(routing::TunnelBestRoute());
    // The failed lookup is logged with its error code and the exact text, which the test pins.
    EXPECT_NE(
        Log().find("diag: GetBestRoute(1.0.0.1) failed err=1231 (ignored if table metric wins)"),
        std::string::npos);
}

}  // namespace
}  // namespace tarnvel::testing
