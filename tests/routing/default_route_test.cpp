// The tunnel's default route and address against the emulated machine, and
// the full network clean-up.

#include "routing/default_route.h"

#include <gtest/gtest.h>

#include "platform/host/winsim/machine_rules.h"
#include "platform/host/winsim/machine_store.h"
#include "routing/network_cleanup.h"
#include "tests/routing/network_fixture.h"

namespace tarnvel::testing {
namespace {

namespace winsim = platform::winsim;
constexpr platform::Ipv4Address kTunnelAddress = 0x0A005502;
constexpr platform::Ipv4Address kTunnelGateway = 0x0A005501;

// Helpers that put tunnel state onto the emulated machine, each change made through Edit.
class DefaultRouteTest : public NetworkTest {
  protected:
    // A tunnel adapter with 10.0.85.2/24.
    std::uint32_t AddAddressedTunnel(const std::string& name) {
        const std::uint32_t index = AddTunnelAdapter(name);
        Edit([&](winsim::MachineState& machine) {
            winsim::SetIpv4Addresses(machine, *machine.FindAdapter(index), {{kTunnelAddress, 24}});
        });
        return index;
    }

    static void AddDefault(platform::Ipv4Address nextHop, std::uint32_t ifIndex,
                           std::uint32_t metric) {
        Edit([&](winsim::MachineState& machine) {
            machine.ipv4Routes.push_back({0, 0, nextHop, ifIndex, metric});
        });
    }
};

// Each check reads the machine at the moment it is called, so its result follows every edit below.
TEST_F(DefaultRouteTest, ChecksFollowTheMachine) {
    EXPECT_FALSE(routing::TunnelAddressPresent());
    EXPECT_FALSE(routing::TunnelDefaultRoutePresent());
    EXPECT_FALSE(routing::TunnelDefaultRouteWins());

    const std::uint32_t tunnel = AddAddressedTunnel("Tarnvel");
    EXPECT_TRUE(routing::TunnelAddressPresent());
    AddDefault(kTunnelGateway, tunnel, 1);  // 1 + Wintun's 5 beats the Wi-Fi's 0 + 35
    EXPECT_TRUE(routing::TunnelDefaultRoutePresent());
    EXPECT_TRUE(routing::TunnelDefaultRouteWins());

    Edit([](winsim::MachineState& machine) {
        for (winsim::Ipv4Route& route : machine.ipv4Routes) {
            if (route.destination == 0 && route.nextHop == 0xC0A80101) {
                route.routeMetric = 0;
                machine.FindAdapter(route.ifIndex)->automaticMetric = false;
                machine.FindAdapter(route.ifIndex)->interfaceMetric = 2;
            }
        }
    });
    EXPECT_FALSE(routing::TunnelDefaultRouteWins());  // 6 against 2
}

TEST_F(DefaultRouteTest, EnableBringsTheAdapterUp) {
    routing::EnableTunnelAdapter();
    EXPECT_TRUE(Commands().empty());  // no tunnel adapter, nothing to run

    const std::uint32_t tunnel = AddTunnelAdapter("Tarnvel 2");
    // The adapter starts administratively disabled, so the enable has something to change.
    Edit([&](winsim::MachineState& machine) { machine.FindAdapter(tunnel)->adminEnabled = false; });
    routing::EnableTunnelAdapter();
    EXPECT_TRUE(winsim::ReadMachine().FindAdapter(tunnel)->adminEnabled);
    // ReadMachine above confirms the command changed the emulated machine, not only that it ran;
    // the adapter name goes onto the command line unquoted, space included.
    EXPECT_EQ(Commands(), std::vector<std::string>{
                              "netsh.exe interface set interface name=Tarnvel 2 admin=ENABLED"});
}

TEST_F(DefaultRouteTest, DropRemovesEveryTunnelDefaultAndIsQuietAfterwards) {
    const std::uint32_t tunnel = AddAddressedTunnel("Tarnvel");
    AddDefault(kTunnelGateway, tunnel, 1);
    // A second tunnel default with another next hop shows that removal covers every one, though
    // the command names only 10.0.85.1.
    AddDefault(0x0A005509, tunnel, 3);  // another next hop on the tunnel interface
    const std::vector<std::string> before = Routes();

    EXPECT_EQ(routing::DropTunnelDefaultRoutes(), 2);
    EXPECT_FALSE(routing::TunnelDefaultRoutePresent());
    EXPECT_TRUE(HasRoute("0.0.0.0", "0.0.0.0", "192.168.1.1"));
    EXPECT_EQ(Routes().size(), before.size() - 2);
    EXPECT_NE(Log().find("fast-disconnect: dropped 2 Tarnvel default route(s)"), std::string::npos);
    EXPECT_EQ(Commands(),
              std::vector<std::string>{"cmd.exe /C route DELETE 0.0.0.0 MASK 0.0.0.0 10.0.85.1"});

    // Nothing left: the command still runs, nothing is logged.
    ClearCommands();
    // With nothing left the count is 0 and no second "dropped" line is logged.
    EXPECT_EQ(routing::DropTunnelDefaultRoutes(), 0);
    EXPECT_EQ(Count(Log(), "fast-disconnect: dropped"), 1u);
    EXPECT_EQ(Commands(),
              std::vector<std::string>{"cmd.exe /C route DELETE 0.0.0.0 MASK 0.0.0.0 10.0.85.1"});
}

TEST_F(DefaultRouteTest, ClearRemovesTheAddressFromEveryTunnelAdapter) {
    const std::uint32_t first = AddAddressedTunnel("Tarnvel");
    const std::uint32_t second = AddAddressedTunnel("Tarnvel 2");
    EXPECT_TRUE(routing::ClearTunnelAddress());
    const winsim::MachineState machine = winsim::ReadMachine();
    EXPECT_TRUE(machine.FindAdapter(first)->ipv4Addresses.empty());
    EXPECT_TRUE(machine.FindAdapter(second)->ipv4Addresses.empty());
    EXPECT_EQ(Count(Log(), "fast-disconnect: cleared Tarnvel address 10.0.85.2"), 2u);
    // A second call finds nothing, returns false and logs nothing.
    EXPECT_FALSE(routing::ClearTunnelAddress());
    EXPECT_EQ(Count(Log(), "fast-disconnect: cleared"), 2u);
    EXPECT_EQ(winsim::ReadMachine().FindAdapter(12)->ipv4Addresses.size(), 1u);
}

TEST_F(DefaultRouteTest, DeleteHostRoutesWhateverTheirGateway) {
    const std::uint32_t tunnel = AddAddressedTunnel("Tarnvel");
    Edit([&](winsim::MachineState& machine) {
        machine.ipv4Routes.push_back({0x05050505, 0xFFFFFFFF, 0xC0A80101, 12, 1});
        machine.ipv4Routes.push_back({0x05050505, 0xFFFFFFFF, kTunnelGateway, tunnel, 1});
        machine.ipv4Routes.push_back({0x05050500, 0xFFFFFF00, 0xC0A80101, 12, 1});
        machine.ipv4Routes.push_back({0x06060606, 0xFFFFFFFF, 0xC0A80101, 12, 1});
    });
    routing::DeleteHostRoutes({"5.5.5.5", "not an address", "5.5.5.5 & calc", ""});
    EXPECT_FALSE(HasRoute("5.5.5.5", "255.255.255.255", "192.168.1.1"));
    EXPECT_FALSE(HasRoute("5.5.5.5", "255.255.255.255", "10.0.85.1"));
    EXPECT_TRUE(HasRoute("5.5.5.0", "255.255.255.0", "192.168.1.1"));
    EXPECT_TRUE(HasRoute("6.6.6.6", "255.255.255.255", "192.168.1.1"));
    // Host routes are removed without starting any command.
    EXPECT_TRUE(Commands().empty());
}

TEST_F(DefaultRouteTest, CleanupNetworkRestoresTheMachineAndResetsTheSession) {
    const std::vector<std::string> original = Routes();
    const std::uint32_t tunnel = AddAddressedTunnel("Tarnvel");
    const std::vector<std::string> withAdapter = Routes();

    routing::SessionRoutes routes;
    routes.physicalGateway = "192.168.1.1";
    routes.primaryServerAddress = "203.0.113.10";
    routes.bypassAddresses = {"203.0.113.11", "203.0.113.20"};
    for (const char* address : {"203.0.113.10", "203.0.113.11", "203.0.113.20", "9.9.9.9"}) {
        ASSERT_TRUE(routing::RouteHostViaGateway(address, "192.168.1.1"));
    }
    ASSERT_TRUE(routing::RouteViaGateway("192.168.50.0", "255.255.255.0", "192.168.1.1"));
    AddDefault(kTunnelGateway, tunnel, 1);
    // Clearing here leaves only the commands that CleanupNetwork itself starts.
    ClearCommands();

    xrayconfig::ClientMetadata metadata;
    metadata.panelHost = "panel.example.com";
    metadata.bypassSubnets = {"192.168.50.0/24"};
    metadata.blockedApps = {"app.exe"};
    metadata.directDomains = {"domain:example.com"};
    metadata.shareProxyPorts = {1080};
    int dnsStops = 0;
    // The callback is the DNS stop step, and the counter checks that it runs exactly once.
    routing::CleanupNetwork(routes, metadata, {"9.9.9.9", "149.112.112.112"}, [&] { ++dnsStops; });

    EXPECT_EQ(dnsStops, 1);
    EXPECT_EQ(routes.physicalGateway, "");
    EXPECT_EQ(routes.primaryServerAddress, "");
    EXPECT_TRUE(routes.bypassAddresses.empty());
    // The metadata is reset to a default-constructed value, so every field set above is cleared.
    EXPECT_EQ(metadata, xrayconfig::ClientMetadata{});
    EXPECT_FALSE(routing::TunnelAddressPresent());
    EXPECT_FALSE(routing::TunnelDefaultRoutePresent());
    // Every host route is gone; the LAN route stays by design.
    std::vector<std::string> expected = original;
    std::vector<std::string> now = Routes();
    EXPECT_TRUE(HasRoute("192.168.50.0", "255.255.255.0", "192.168.1.1"));
    // The LAN route is dropped from the comparison; everything else must equal the table from
    // before the tunnel adapter was added.
    std::erase_if(now, [](const std::string& r) { return r.starts_with("192.168.50.0/"); });
    EXPECT_EQ(now, expected);
    // The firewall rule delete runs on this call only; the second call, made after the metadata
    // was reset, leaves it out.
    EXPECT_EQ(Commands(),
              (std::vector<std::string>{
                  "cmd.exe /C route DELETE 0.0.0.0 MASK 0.0.0.0 10.0.85.1",
                  "netsh.exe advfirewall firewall delete rule name=Tarnvel Proxy Sharing",
              }));

    // A second run finds nothing, logs nothing new and skips the firewall.
    const std::string log = Log();
    ClearCommands();
    // An empty DNS list and an empty callback: this run must not call the callback.
    routing::CleanupNetwork(routes, metadata, {}, {});
    EXPECT_EQ(Log(), log);
    // The tunnel default route delete still runs when there is nothing to remove.
    EXPECT_EQ(Commands(),
              std::vector<std::string>{"cmd.exe /C route DELETE 0.0.0.0 MASK 0.0.0.0 10.0.85.1"});
    (void)withAdapter;
}

}  // namespace
}  // namespace tarnvel::testing
