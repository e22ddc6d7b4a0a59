// Every hostile value at each seam where a string from the start command
// turns into something the machine acts on: the metadata reader, the guards
// in front of `route`, the DNS server list, the Store folder listing and the
// statistics client's command line. Each value is either refused there or
// comes out as a single, unchanged argument.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/windows_command_line.h"
#include "proxy/proxy_stats.h"
#include "routing/bypass_routes.h"
#include "routing/ipv4_literal.h"
#include "tests/hostile/hostile_values.h"
#include "tests/support/temp_machine.h"
#include "tests/support/test_process.h"
#include "tools/winsim/command_record.h"
#include "xrayconfig/client_metadata.h"
#include "xrayconfig/dns_servers.h"
#include "xrayconfig/routing_rules.h"

namespace tarnvel::testing {
namespace {

bool InHostSet(const std::string& text) {
    return !text.empty() && text.size() <= 253 &&
           text.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
               "0123456789.-_:*") == std::string::npos;
}

TEST(HostileSeams, MetadataKeepsOnlyHostsAndApplicationNames) {
    for (const HostileValue& value : HostileValues()) {
        std::string config = R"({"__tarnvel_blocked_apps": [")" + value.text +
                             R"(", "ok.exe"], "tarnvelMeta": {"panelHost": ")" + value.text +
                             R"(", "directDomains": [")" + value.text +
                             R"(", "ok.example"], "shareProxyPorts": [")" + value.text +
                             R"(", 8080]}, "outbounds": []})";
        const xrayconfig::ClientMetadata metadata = xrayconfig::ParseClientMetadata(config);

        EXPECT_TRUE(metadata.panelHost.empty() || InHostSet(metadata.panelHost)) << value.name;
        for (const std::string& domain : metadata.directDomains) {
            EXPECT_TRUE(InHostSet(domain)) << value.name << ": " << domain;
        }
        // The reader cuts items at every double quote (JSON escapes are not
        // decoded), so a value with a quote may take its neighbour with it.
        const bool quoted = value.text.find('"') != std::string::npos;
        if (!quoted) {
            EXPECT_EQ(metadata.directDomains.back(), "ok.example") << value.name;
        }
        // Only the digits of the port list count; the value itself never
        // reaches the firewall rule as text.
        EXPECT_EQ(metadata.shareProxyPorts.back(), 8080) << value.name;
        // A bypassed application reaches Xray's rules by its file name only.
        for (const std::string& name : xrayconfig::BuildProcessList(metadata.blockedApps)) {
            EXPECT_TRUE(IsBenignArgument(name) && name.find('/') == std::string::npos)
                << value.name << ": " << name;
        }
        if (!quoted) {
            EXPECT_EQ(metadata.blockedApps.back(), "ok.exe") << value.name;
        }
    }
}

TEST(HostileSeams, DnsServerListHoldsOnlyDottedAddresses) {
    for (const HostileValue& value : HostileValues()) {
        const std::string config = R"({"dns": {"servers": [")" + value.text +
                                   R"(", "1.1.1.1", {"address": ")" + value.text + R"("}]}})";
        for (const std::string& server : xrayconfig::ExtractConfiguredDnsServers(config)) {
            EXPECT_TRUE(routing::IsIpv4Literal(server)) << value.name << ": " << server;
        }
    }
}

// The guards in front of `route`, on a machine whose system programs record
// what they are given: a hostile address, mask, gateway or LAN entry is
// refused before any program runs.
TEST(HostileSeams, RouteCommandsRefuseEverythingButAddresses) {
    TempMachine machine;
    TestProcess init(BinaryPath("tarnvel-winsim"), {"init"});
    ASSERT_EQ(init.Wait(std::chrono::seconds(30)), 0) << init.Stderr();
    const std::string record = machine.Path("commands.log");
    ::setenv(winsim_tools::kCommandLogVariable, record.c_str(), 1);

    for (const HostileValue& value : HostileValues()) {
        EXPECT_FALSE(routing::RouteViaGateway(value.text, "255.255.255.255", "192.168.1.1"))
            << value.name;
        EXPECT_FALSE(routing::RouteViaGateway("203.0.113.9", value.text, "192.168.1.1"))
            << value.name;
        EXPECT_FALSE(routing::RouteViaGateway("203.0.113.9", "255.255.255.255", value.text))
            << value.name;
        EXPECT_NE(routing::ParseLanSubnet(value.text).status, routing::LanSubnet::Status::Ok)
            << value.name;
        EXPECT_NE(routing::ParseLanSubnet(value.text + "/24").status,
                  routing::LanSubnet::Status::Ok)
            << value.name;
    }
    EXPECT_EQ(ReadFileOrEmpty(record), "");

    // The same call with a real address does run route, through cmd.
    EXPECT_TRUE(routing::RouteViaGateway("203.0.113.9", "255.255.255.255", "192.168.1.1"));
    EXPECT_NE(ReadFileOrEmpty(record).find(
                  "route\tADD\t203.0.113.9\tMASK\t255.255.255.255\t192.168.1.1\tMETRIC\t1\n"),
              std::string::npos)
        << ReadFileOrEmpty(record);
    ::unsetenv(winsim_tools::kCommandLogVariable);
}

// The statistics client of a proxy session takes its host from the "api"
// object of the configuration the UI sent. Whatever the host holds, xray.exe
// receives it as the one argument after -s.
TEST(HostileSeams, StatisticsQueryCarriesTheApiAddressAsOneArgument) {
    for (const HostileValue& value : HostileValues()) {
        std::unique_ptr<XrayApiClient> client;
        SetUpApiClient(client, value.text, R"(C:\Program Files\Tarnvel\xray.exe)");
        const std::string commandLine =
            "\"" + client->xrayPath + "\" " + ProxyStatsArguments(*client);
        const std::vector<std::string> argv = platform::SplitWindowsCommandLine(commandLine);
        const std::string address = client->host + ":" + std::to_string(client->port);
        // A NUL ends the command line that CreateProcess sees.
        if (address.find('\0') != std::string::npos) {
            continue;
        }
        EXPECT_EQ(argv, (std::vector<std::string>{client->xrayPath, "api", "statsquery", "-s",
                                                  address, "-pattern", ""}))
            << value.name << ": " << commandLine;
    }
}

TEST(HostileSeams, CommandRecordKeepsEveryByte) {
    for (const HostileValue& value : HostileValues()) {
        const std::vector<std::string> args{value.text, "", "x\\"};
        const std::string line = winsim_tools::FormatCommandRecord("netsh", args);
        EXPECT_EQ(line.find_first_of("\n\r"), std::string::npos) << value.name;
        std::vector<std::string> expected{"netsh"};
        expected.insert(expected.end(), args.begin(), args.end());
        EXPECT_EQ(winsim_tools::ParseCommandRecord(line), expected) << value.name;
    }
}

}  // namespace
}  // namespace tarnvel::testing
