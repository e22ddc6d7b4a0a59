// Hostile values sent through the real pipe to the real service, in every
// string the start command carries into a command line or a file name: the
// client metadata, the server address and the proxy session's API address.
// Each value is either refused before any program runs or reaches the
// programs exactly as a benign value would; no file appears outside the
// folders the service owns.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/hostile/hostile_values.h"
#include "tests/hostile/pipe_campaign.h"

namespace tarnvel::testing {
namespace {

using ::testing::HasSubstr;
using Records = std::vector<std::vector<std::string>>;

// The JSON array body of the benign item followed by every hostile value.
std::string HostileArray(const std::string& benign) {
    std::string array = "\"" + benign + "\"";
    for (const HostileValue& value : HostileValues()) {
        array += ", \"" + value.text + "\"";
    }
    return array;
}

// Files and folders the service may create: its log and backups, its
// staging folders, the machine's own state, locks and the control channel.
bool IsServiceOwned(const std::string& path) {
    if (path == "Windows/Temp") {
        return true;
    }
    for (const char* prefix : {"ProgramData/Tarnvel", "Windows/Temp/rudirir_oveda", "winsim",
                               "BaseNamedObjects", "pipe", "scm", "start.json"}) {
        if (path.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

void ExpectNoForeignFiles(const std::set<std::string>& before, const std::set<std::string>& after) {
    for (const std::string& path : after) {
        if (!before.contains(path)) {
            EXPECT_TRUE(IsServiceOwned(path)) << "unexpected file: " << path;
        }
    }
}

// cmd.exe would act on these outside quotes; the service's commands have none.
void ExpectPlainCommands(const Records& records) {
    for (const auto& record : records) {
        for (std::size_t i = 1; i < record.size(); ++i) {
            EXPECT_TRUE(IsBenignArgument(record[i])) << Describe(record);
        }
    }
}

TEST_F(PipeCampaign, HostileMetadataRunsExactlyTheCommandsOfBenignMetadata) {
    const std::set<std::string> before = Tree();
    const std::string benign =
        R"("tarnvelMeta": {"directDomains": ["127.0.0.6"], "bypassSubnets": ["203.0.113.128/25"],)"
        R"( "shareProxyPorts": [8080]},)";
    const Outcome plain = RunSession(VpnConfig("127.0.0.2", benign));
    EXPECT_THAT(plain.reply, HasSubstr("OK"));
    ASSERT_TRUE(plain.tunnelUp);
    const Records expected = SystemProgramRecords(TakeCommands());
    ASSERT_FALSE(expected.empty());

    // Every hostile value in each string list, and one in the panel host.
    const std::string hostile =
        R"("tarnvelMeta": {"panelHost": "1.2.3.4&calc", "directDomains": [)" +
        HostileArray("127.0.0.6") + R"(], "bypassSubnets": [)" + HostileArray("203.0.113.128/25") +
        R"(], "shareProxyPorts": [8080]},)";
    const Outcome attacked = RunSession(VpnConfig("127.0.0.2", hostile));
    EXPECT_THAT(attacked.reply, HasSubstr("OK"));
    EXPECT_TRUE(attacked.tunnelUp);
    const Records ran = SystemProgramRecords(TakeCommands());
    EXPECT_EQ(ran, expected);
    ExpectPlainCommands(ran);
    ExpectNoForeignFiles(before, Tree());
}

// The server address reaches `route` only as addresses the resolver gave
// back; a hostile one ends the connect before any route names it.
TEST_F(PipeCampaign, HostileServerAddressNeverReachesACommand) {
    const std::set<std::string> before = Tree();
    for (const HostileValue& value : HostileValues()) {
        const Outcome outcome = RunSession(VpnConfig(value.text, ""));
        EXPECT_FALSE(outcome.tunnelUp) << value.name;
        const Records ran = TakeCommands();
        ExpectPlainCommands(SystemProgramRecords(ran));
        for (const auto& record : ran) {
            if (record[0] == "xray") {
                // The core gets the staged file's path, never the address.
                for (std::size_t i = 1; i < record.size(); ++i) {
                    EXPECT_EQ(record[i].find(value.text), std::string::npos)
                        << value.name << ": " << Describe(record);
                }
            }
        }
    }
    ExpectNoForeignFiles(before, Tree());
}

// A proxy session's statistics query names the API address it reads from
// the configuration the UI sent ("listen", else "address" and "port" of the
// "api" object). The core ignores "address" and "port" and runs, so any text
// there reaches the query's command line: it must arrive as the one argument
// after -s.
TEST_F(PipeCampaign, HostileApiAddressIsOneArgumentOfTheStatisticsQuery) {
    const std::set<std::string> before = Tree();
    // Raw control bytes are left out: the core itself refuses them in JSON.
    const char* addresses[] = {"127.0.0.1 -reset -json", "127.0.0.1 \\\" -reset", "127.0.0.1&calc",
                               "..\\\\..\\\\x y"};
    for (const char* address : addresses) {
        const std::string config = R"({"api": {"tag": "api", "address": ")" + std::string(address) +
                                   R"(", "port": 1, "services": ["StatsService"]},
  "inbounds": [{"tag": "in_proxy", "listen": "127.0.0.1", "port": )" +
                                   std::to_string(socksPort_) + R"(, "protocol": "socks"}],
  "outbounds": [{"tag": "direct", "protocol": "freedom"}]})";
        const Outcome outcome = RunSession(config, /*proxyMode=*/true, "xray\tapi\tstatsquery");
        EXPECT_TRUE(outcome.tunnelUp) << address << "\n" << outcome.reply;
        std::size_t queries = 0;
        std::string seen;
        for (const auto& record : TakeCommands()) {
            seen += Describe(record) + "\n";
            if (record[0] != "xray" || record.size() < 3 || record[1] != "api") {
                continue;
            }
            ++queries;
            ASSERT_EQ(record.size(), 7u) << Describe(record);
            EXPECT_EQ(record[3], "-s");
            EXPECT_EQ(record[5], "-pattern");
            EXPECT_EQ(record[6], "");
        }
        EXPECT_GE(queries, 1u) << address << "\n" << seen;
    }
    ExpectNoForeignFiles(before, Tree());
}

}  // namespace
}  // namespace tarnvel::testing
