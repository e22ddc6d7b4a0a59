/*
 * Drives the emulated netsh through RunNetsh with command lines split as netsh.exe would see them.
 * Effects are checked through the platform query functions, starting each test from the typical
 * home machine. Position 1 of ListAdapters is the Wi-Fi adapter. The tests cover the ordering of
 * the DNS server list, failures that exit with 1 and print a message, and static addressing and
 * routes. They also cover the admin state and firewall rules matched by name.
 */
#include <gtest/gtest.h>

#include "platform/ip_helper.h"
#include "platform/windows_command_line.h"
#include "tests/winsim/machine_fixture.h"
#include "tools/winsim/system_programs.h"

namespace tarnvel::testing {
namespace {

using platform::winsim::MachineState;

class NetshTest : public MachineTest {
  protected:
    // Runs a command line as the service writes it, split as netsh.exe sees it.
    int Netsh(const std::string& line) {
        // Clears the captured output so each call's text holds only its own messages.
        output_.str("");
        // argv[0] is the program name "netsh" and is dropped; the line must not be empty, or
        // begin() + 1 would pass the end.
        std::vector<std::string> argv = platform::SplitWindowsCommandLine(line);
        return winsim_tools::RunNetsh({argv.begin() + 1, argv.end()}, {output_, output_});
    }

    std::vector<std::string> WifiDns() {
        std::vector<std::string> servers;
        auto adapters = platform::ListAdapters();
        // at(1) throws if the machine has fewer than two adapters, and the optional from
        // ListAdapters is dereferenced without a check.
        for (platform::Ipv4Address server : adapters->at(1).ipv4DnsServers) {
            servers.push_back(platform::FormatIpv4(server));
        }
        return servers;
    }

    std::ostringstream output_;
};

TEST_F(NetshTest, DnsCommandsKeepWindowsOrder) {
    using List = std::vector<std::string>;
    // A command, its expected exit code, and the Wi-Fi DNS list expected after it runs.
    struct Step {
        const char* command;
        int exitCode;
        List servers;
    } steps[] = {
        {R"(netsh interface ipv4 set dns name="Wi-Fi" static 127.0.0.1 primary validate=no)",
         0,
         {"127.0.0.1"}},
        {R"(netsh interface ipv4 add dns name="Wi-Fi" 9.9.9.9 index=2 validate=no)",
         0,
         {"127.0.0.1", "9.9.9.9"}},
        {R"(netsh interface ipv4 add dns name="Wi-Fi" 1.1.1.1 index=2 validate=no)",
         0,
         {"127.0.0.1", "1.1.1.1", "9.9.9.9"}},
        {R"(netsh interface ipv4 add dns name="Wi-Fi" 8.8.8.8 index=9 validate=no)",
         0,
         {"127.0.0.1", "1.1.1.1", "9.9.9.9", "8.8.8.8"}},
        {R"(netsh interface ipv4 add dns name="Wi-Fi" 9.9.9.9 index=2 validate=no)",
         1,
         {"127.0.0.1", "1.1.1.1", "9.9.9.9", "8.8.8.8"}},
        {R"(netsh interface ipv4 set dns name="Wi-Fi" static 4.4.4.4 primary validate=no)",
         0,
         {"4.4.4.4"}},
        {R"(netsh interface ipv4 delete dns name="Wi-Fi" all)", 0, {"192.168.1.1"}},
        {R"(netsh interface ipv4 set dns name="Wi-Fi" source=static address=5.5.5.5)",
         0,
         {"5.5.5.5"}},
        {R"(netsh interface ipv4 set dns name="Wi-Fi" dhcp)", 0, {"192.168.1.1"}},
        {R"(netsh interface ipv6 delete dns name="Wi-Fi" all)", 0, {"192.168.1.1"}},
        {R"(netsh interface ipv6 set dns name="Wi-Fi" dhcp)", 0, {"192.168.1.1"}},
    };
    // The steps trace the ordering rules in sequence. index=2 inserts at the second position and
    // shifts later servers down. index=9 lies past the end and appends. Adding a server already in
    // the list exits with 1 and leaves the list as it was. "set static" replaces the whole list.
    // Deleting all servers, or switching to dhcp, falls back to 192.168.1.1. The ipv6 commands
    // leave the IPv4 list untouched.
    for (const Step& step : steps) {
        EXPECT_EQ(Netsh(step.command), step.exitCode) << step.command << "\n" << output_.str();
        EXPECT_EQ(WifiDns(), step.servers) << step.command;
    }
}

TEST_F(NetshTest, FailuresExitWithOne) {
    // Besides the marked cases, the list holds a non-contiguous mask, an unknown interface name,
    // an unknown admin value and a non-numeric metric. It also holds an unknown route parameter,
    // an unknown verb, a bad rule direction and deleting a rule name that does not exist.
    const char* failing[] = {
        R"(netsh interface ipv4 set dns name="Ethernet 9" dhcp)",        // unknown interface
        R"(netsh interface ipv4 set dns name="Wi-Fi" static 1.2.3)",     // bad address
        R"(netsh interface ipv4 set dns name="Wi-Fi" sideways)",         // bad source
        R"(netsh interface ipv4 set dns)",                               // missing parameters
        R"(netsh interface ipv4 add dns name="Wi-Fi" 1.1.1.1 index=0)",  // bad index
        R"(netsh interface ipv4 delete dns name="Wi-Fi" 7.7.7.7)",       // not in the list
        R"(netsh interface ip set address name="Wi-Fi" source=static addr=10.0.85.2 mask=255.0.255.0)",
        R"(netsh interface set interface name="Nope" admin=ENABLED)",
        R"(netsh interface set interface name="Wi-Fi" admin=MAYBE)",
        R"(netsh interface ipv4 set interface interface="Wi-Fi" metric=low)",
        R"(netsh interface ip add route 0.0.0.0/0 "Wi-Fi" 192.168.1.1 metric=0 bogus=1)",
        R"(netsh interface ip frobnicate)",
        R"(netsh advfirewall firewall add rule name="x" dir=sideways action=allow)",
        R"(netsh advfirewall firewall delete rule name="Never There")",
    };
    std::string before = platform::winsim::MachineStateFile();
    for (const char* command : failing) {
        // Each failure must exit with 1 and also write some message.
        EXPECT_EQ(Netsh(command), 1) << command;
        EXPECT_FALSE(output_.str().empty()) << command;
    }
}

TEST_F(NetshTest, TunnelAddressMetricAndDefaultRoute) {
    // A static address replaces the adapter's DHCP lease, so afterwards exactly one address
    // remains and DHCP is off.
    ASSERT_EQ(
        Netsh(
            R"(netsh interface ip set address name="Wi-Fi" source=static addr=10.0.85.2 mask=255.255.255.0 gateway=none)"),
        0);
    platform::AdapterInfo wifi = platform::ListAdapters()->at(1);
    ASSERT_EQ(wifi.ipv4Addresses.size(), 1u);
    EXPECT_EQ(platform::FormatIpv4(wifi.ipv4Addresses[0].address), "10.0.85.2");
    EXPECT_FALSE(wifi.dhcpEnabled);
    EXPECT_EQ(platform::FindBestIpv4Route(*platform::ParseIpv4("10.0.85.7")).route.nextHop,
              *platform::ParseIpv4("10.0.85.2"));
    // The DHCP default route went with the lease.
    EXPECT_EQ(platform::FindBestIpv4Route(*platform::ParseIpv4("1.0.0.1")).status, 1231u);

    // An interface metric of 1 plus the route's 1 gives the best route's metric of 2 checked
    // below.
    ASSERT_EQ(Netsh(R"(netsh interface ipv4 set interface interface="Wi-Fi" metric=1)"), 0);
    ASSERT_EQ(Netsh(R"(netsh interface ip add route 0.0.0.0/0 "Wi-Fi" 10.0.85.1 metric=1)"), 0);
    // Adding the identical route a second time exits with 1.
    EXPECT_EQ(Netsh(R"(netsh interface ip add route 0.0.0.0/0 "Wi-Fi" 10.0.85.1 metric=1)"), 1);
    platform::BestRouteResult best = platform::FindBestIpv4Route(*platform::ParseIpv4("1.0.0.1"));
    ASSERT_EQ(best.status, 0u);
    EXPECT_EQ(best.route.metric, 2u);
    EXPECT_EQ(Netsh(R"(netsh interface ip delete route 0.0.0.0/0 "Wi-Fi" 10.0.85.1)"), 0);
    EXPECT_EQ(platform::FindBestIpv4Route(*platform::ParseIpv4("1.0.0.1")).status, 1231u);
}

TEST_F(NetshTest, AdminStateDecidesOperStatus) {
    ASSERT_EQ(Netsh(R"(netsh interface set interface name="Wi-Fi" admin=DISABLED)"), 0);
    EXPECT_FALSE(platform::ListAdapters()->at(1).operUp);
    // The interface name is matched without regard to case: "wi-fi" finds "Wi-Fi".
    ASSERT_EQ(Netsh(R"(netsh interface set interface name="wi-fi" admin=ENABLED)"), 0);
    EXPECT_TRUE(platform::ListAdapters()->at(1).operUp);
}

TEST_F(NetshTest, FirewallRulesByName) {
    const char* add =
        R"(netsh advfirewall firewall add rule name="Tarnvel Proxy Sharing" dir=in action=allow protocol=TCP localport=1080,1081 profile=private,domain remoteip=LocalSubnet)";
    ASSERT_EQ(Netsh(add), 0);
    // On success netsh prints exactly "Ok." followed by a blank line.
    EXPECT_EQ(output_.str(), "Ok.\n\n");
    ASSERT_EQ(Netsh(add), 0);  // Windows keeps both
    MachineState machine = platform::winsim::ReadMachine();
    ASSERT_EQ(machine.firewallRules.size(), 2u);
    // localport is the fourth key after name on the command line, and the test expects it at index
    // 3 with its value kept as written.
    EXPECT_EQ(machine.firewallRules[0].settings[3],
              (std::pair<std::string, std::string>{"localport", "1080,1081"}));
    // Delete by name removes every rule with that name, here both duplicates, and reports the
    // count.
    ASSERT_EQ(Netsh(R"(netsh advfirewall firewall delete rule name="Tarnvel Proxy Sharing")"), 0);
    EXPECT_NE(output_.str().find("Deleted 2 rule(s)."), std::string::npos);
    EXPECT_TRUE(platform::winsim::ReadMachine().firewallRules.empty());
}

}  // namespace
}  // namespace tarnvel::testing
