/*
 * Tests the emulated IP helper's route table and its best-route choice. Routes are added straight
 * into the machine state with UpdateMachine. The table must come back sorted, with each row's
 * metric being the route's plus the interface's. The best route is chosen by longest prefix, then
 * lowest summed metric, then table order. Further tests cover a disconnected adapter, deleting a
 * row as read, and changing the interface metric. The last one checks that deleting an address
 * removes the system routes that use it.
 */
#include <gtest/gtest.h>

#include "platform/host/winsim/machine_rules.h"
#include "platform/ip_helper.h"
#include "tests/winsim/machine_fixture.h"

namespace tarnvel::testing {
namespace {

using platform::Ipv4RouteRow;
using platform::ParseIpv4;
using platform::winsim::Ipv4Route;
using platform::winsim::MachineState;
using platform::winsim::RouteOrigin;

// The Wi-Fi adapter's interface index on the typical machine.
constexpr std::uint32_t kWifi = 12;

platform::Ipv4Address Ip(const char* text) {
    return *ParseIpv4(text);
}

// Pushes the route directly into the machine state, so none of the checks route.exe applies in
// RouteTest are made here.
void AddRoute(const char* destination, const char* mask, const char* nextHop, std::uint32_t ifIndex,
              std::uint32_t metric) {
    platform::winsim::UpdateMachine([&](MachineState& machine) {
        machine.ipv4Routes.push_back(Ipv4Route{Ip(destination), Ip(mask), Ip(nextHop), ifIndex,
                                               metric, RouteOrigin::Manual});
        return true;
    });
}

// A second physical adapter "Ethernet" (index 13) on 10.1.0.5/16.
std::uint32_t AddEthernet() {
    std::uint32_t index = 0;
    platform::winsim::UpdateMachine([&](MachineState& machine) {
        platform::winsim::Adapter ethernet;
        ethernet.name = "Ethernet";
        ethernet.type = platform::AdapterType::Ethernet;
        ethernet.physical = true;
        ethernet.ipv4Addresses = {platform::Ipv4Prefix{Ip("10.1.0.5"), 16}};
        // AddAdapter assigns the interface index, and the test reads it back from the adapter it
        // returns.
        index = platform::winsim::AddAdapter(machine, std::move(ethernet)).ifIndex;
        return true;
    });
    return index;
}

using RouteTableTest = MachineTest;

TEST_F(RouteTableTest, ReadsSortedByDestinationMaskAndNextHop) {
    AddRoute("8.8.8.8", "255.255.255.255", "192.168.1.1", kWifi, 1);
    AddRoute("0.0.0.0", "0.0.0.0", "192.168.1.254", kWifi, 5);
    AddRoute("8.8.0.0", "255.255.0.0", "192.168.1.1", kWifi, 1);
    auto table = platform::ReadIpv4RouteTable();
    ASSERT_TRUE(table.has_value());
    for (std::size_t i = 1; i < table->size(); ++i) {
        const Ipv4RouteRow& a = (*table)[i - 1];
        const Ipv4RouteRow& b = (*table)[i];
        // Rows are ordered by destination, then mask; rows with equal destination and mask are
        // ordered by next hop, as checked below.
        EXPECT_TRUE(a.destination < b.destination ||
                    (a.destination == b.destination && a.mask <= b.mask))
            << platform::FormatIpv4(a.destination) << " before "
            << platform::FormatIpv4(b.destination);
    }
    // Two default routes: the next hops in order; the metric is route + interface (35).
    EXPECT_EQ((*table)[0].nextHop, Ip("192.168.1.1"));
    EXPECT_EQ((*table)[0].metric, 35u);
    EXPECT_EQ((*table)[1].nextHop, Ip("192.168.1.254"));
    EXPECT_EQ((*table)[1].metric, 40u);
}

struct BestRouteCase {
    const char* name;
    const char* destination;
    const char* expectedNextHop;
};

class BestRouteTest : public MachineTest, public ::testing::WithParamInterface<BestRouteCase> {};

TEST_P(BestRouteTest, LongestPrefixThenMetricThenTableOrder) {
    std::uint32_t ethernet = AddEthernet();
    AddRoute("0.0.0.0", "0.0.0.0", "10.1.0.1", ethernet, 0);         // 0 + 25: beats Wi-Fi's 35
    AddRoute("1.1.0.0", "255.255.0.0", "192.168.1.1", kWifi, 500);   // longer prefix, worse metric
    AddRoute("1.1.1.0", "255.255.255.0", "192.168.1.9", kWifi, 10);  // 10 + 35 = 45
    AddRoute("1.1.1.0", "255.255.255.0", "10.1.0.9", ethernet, 20);  // 20 + 25 = 45: a tie
    AddRoute("2.2.2.2", "255.255.255.255", "10.1.0.7", ethernet, 1);
    AddRoute("2.2.2.2", "255.255.255.255", "192.168.1.7", kWifi, 1);
    platform::BestRouteResult best = platform::FindBestIpv4Route(Ip(GetParam().destination));
    ASSERT_EQ(best.status, 0u);
    EXPECT_EQ(platform::FormatIpv4(best.route.nextHop), GetParam().expectedNextHop);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BestRouteTest,
    ::testing::Values(BestRouteCase{"LowestSumMetricAmongDefaults", "9.9.9.9", "10.1.0.1"},
                      BestRouteCase{"LongerPrefixBeatsMetric", "1.1.2.3", "192.168.1.1"},
                      BestRouteCase{"TieGoesToTheFirstRowOfTheTable", "1.1.1.1", "10.1.0.9"},
                      BestRouteCase{"InterfaceMetricDecidesHostRoutes", "2.2.2.2", "10.1.0.7"},
                      BestRouteCase{"OnLinkSubnet", "192.168.1.50", "192.168.1.23"},
                      BestRouteCase{"Loopback", "127.0.0.1", "127.0.0.1"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(RouteTableTest, AdapterThatIsDownOrGoneRoutesNothing) {
    platform::winsim::UpdateMachine([](MachineState& machine) {
        // Marking the Wi-Fi media disconnected leaves no usable route for 9.9.9.9.
        machine.FindAdapter(kWifi)->mediaConnected = false;
        return true;
    });
    EXPECT_EQ(platform::FindBestIpv4Route(Ip("9.9.9.9")).status, 1231u);
    // Still listed in the table while present, as Windows does.
    EXPECT_EQ(platform::ReadIpv4RouteTable()->front().nextHop, Ip("192.168.1.1"));
}

TEST_F(RouteTableTest, DeleteTakesTheRowAsRead) {
    AddRoute("5.5.5.5", "255.255.255.255", "192.168.1.1", kWifi, 1);
    // The row carries metric 36, the summed value the table reports for a route stored with metric
    // 1.
    Ipv4RouteRow row{Ip("5.5.5.5"), Ip("255.255.255.255"), Ip("192.168.1.1"), kWifi, 36};
    EXPECT_EQ(platform::DeleteIpv4Route(row), 0u);
    // A second delete finds no row and returns 1168.
    EXPECT_EQ(platform::DeleteIpv4Route(row), 1168u);
}

TEST_F(RouteTableTest, InterfaceMetricEntersEveryRowAndCanBeSetBack) {
    auto row = platform::ReadIpv4Interface(kWifi);
    ASSERT_TRUE(row.has_value());
    EXPECT_TRUE(row->useAutomaticMetric);
    EXPECT_EQ(row->metric, 35u);
    // A manual interface metric of 5000 replaces the automatic 35 in every row; the default
    // route's own metric is 0, so the first row reads 5000.
    EXPECT_EQ(platform::WriteIpv4Interface({kWifi, 5000, false}), 0u);
    EXPECT_EQ(platform::ReadIpv4RouteTable()->front().metric, 5000u);
    // Switching back to automatic restores 35 even though 5000 is still passed.
    EXPECT_EQ(platform::WriteIpv4Interface({kWifi, 5000, true}), 0u);
    EXPECT_EQ(platform::ReadIpv4RouteTable()->front().metric, 35u);
    // An interface index the machine does not have gives an empty optional.
    EXPECT_FALSE(platform::ReadIpv4Interface(77).has_value());
}

TEST_F(RouteTableTest, DeletingAnAddressTakesItsSystemRoutes) {
    auto adapters = platform::ListAdapters();
    ASSERT_TRUE(adapters.has_value());
    const platform::AdapterInfo& wifi = adapters->at(1);
    ASSERT_EQ(wifi.friendlyName, "Wi-Fi");
    // A second delete of the same address returns 1168, the same status as deleting a missing
    // route row.
    EXPECT_EQ(platform::DeleteIpv4UnicastAddress(wifi.luid, wifi.ifIndex, Ip("192.168.1.23")), 0u);
    EXPECT_EQ(platform::DeleteIpv4UnicastAddress(wifi.luid, wifi.ifIndex, Ip("192.168.1.23")),
              1168u);
    auto table = platform::ReadIpv4RouteTable();
    for (const Ipv4RouteRow& row : *table) {
        // No route may still use the deleted address as its next hop, including the on-link rows
        // that used it.
        EXPECT_NE(row.nextHop, Ip("192.168.1.23"));
    }
    EXPECT_TRUE(platform::ListAdapters()->at(1).ipv4Addresses.empty());
}

}  // namespace
}  // namespace tarnvel::testing
