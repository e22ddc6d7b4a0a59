/*
 * Tests finding the SOCKS port in a configuration and moving busy SOCKS and API ports.
 * FakePortProbe::Busy reports the listed ports as in use and hands out its free list in order. A
 * TempMachine per case isolates the tunnel log that TunnelLogLines reads. RemapBusyPorts handles
 * SOCKS first and the API port second. It updates the statistics address only when the API port
 * moves, and it skips the API step when SOCKS could not be moved.
 */
#include "xrayconfig/socks_ports.h"

#include <gtest/gtest.h>

#include "tests/support/temp_machine.h"
#include "tests/xrayconfig/test_support.h"

namespace tarnvel::xrayconfig {
namespace {

using testing::FakePortProbe;
using testing::TunnelLogLines;

TEST(FindSocksPort, ExpressionsInOrder) {
    struct Case {
        const char* config;
        std::uint16_t port;
    };
    // Ports of 0 or above 65535 are passed over, so 70000 falls through to the later 1083; 10807
    // is returned when nothing usable matches, including for empty text.
    const Case cases[] = {
        {R"({"inbounds": [{"tag": "socks-in", "listen": "127.0.0.1", "port": 10900}]})", 10900},
        {R"({"inbounds": [{"tag": "in_proxy", "protocol": "http"}, {"port": 2000}]})", 2000},
        {R"({"inbounds": [{"protocol": "socks", "settings": {}, "port": 1081}]})", 1081},
        {R"({"inbounds": [{"port":1082, "listen": "127.0.0.1", "protocol": "socks"}]})", 1082},
        {R"({"inbounds": [{"tag": "socks", "port": 0, "protocol": "socks"}]})", 10807},
        {R"({"inbounds": [{"tag": "socks", "port": 70000}, {"protocol": "socks", "port": 1083}]})",
         1083},
        {R"({"inbounds": [{"port": 123456, "protocol": "socks"}]})", 10807},
        {R"({"inbounds": [{"tag": "http", "port": 8080, "protocol": "http"}]})", 10807},
        {"", 10807},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindSocksPort(c.config), c.port) << c.config;
    }
}

TEST(RemapBusyPorts, MovesBusySocksPortInEitherSpacing) {
    struct Case {
        const char* config;
        const char* expected;
    };
    // Replacement is textual: the first "port": 10807 anywhere moves, even in outbounds, while
    // 108070 is not taken for 10807, and "port" : 10807 is not found at all.
    const Case cases[] = {
        {R"({"inbounds": [{"tag": "socks", "port": 10807, "protocol": "socks"}]})",
         R"({"inbounds": [{"tag": "socks", "port": 50001, "protocol": "socks"}]})"},
        {R"({"inbounds": [{"tag": "socks", "port":10807, "protocol": "socks"}]})",
         R"({"inbounds": [{"tag": "socks", "port":50001, "protocol": "socks"}]})"},
        // An earlier member with the same port is the one that moves.
        {R"({"outbounds": [{"port": 10807}], "inbounds": [{"tag": "socks", "port": 10807}]})",
         R"({"outbounds": [{"port": 50001}], "inbounds": [{"tag": "socks", "port": 10807}]})"},
        // A longer port number that starts with the same digits is a different port.
        {R"({"outbounds": [{"port": 108070}], "inbounds": [{"tag": "socks", "port": 10807}]})",
         R"({"outbounds": [{"port": 108070}], "inbounds": [{"tag": "socks", "port": 50001}]})"},
        // Written as "port" : 10807 neither form is found; the log still says it moved.
        {R"({"inbounds": [{"tag": "socks", "port" : 10807}]})",
         R"({"inbounds": [{"tag": "socks", "port" : 10807}]})"},
    };
    for (const Case& c : cases) {
        tarnvel::testing::TempMachine machine;
        // 50001 is the first free port, so it is the one a busy 10807 moves to.
        FakePortProbe probe = FakePortProbe::Busy({10807}, {50001});
        std::string stats = "127.0.0.1:10086";
        EXPECT_EQ(RemapBusyPorts(c.config, probe, stats), c.expected);
        EXPECT_EQ(
            TunnelLogLines(),
            std::vector<std::string>{
                "WARNING: SOCKS port 10807 busy (another app?) \xE2\x80\x94 remapped to 50001"});
        // The API port was never busy, so the statistics address is left as it was.
        EXPECT_EQ(stats, "127.0.0.1:10086");
    }
}

TEST(RemapBusyPorts, ApiPortAndStatisticsAddress) {
    const std::string config =
        R"({"inbounds": [{"tag": "api", "port": 10086, "protocol": "dokodemo-door"}, {"tag": "socks", "port": 10807}]})";
    struct Case {
        std::set<std::uint16_t> busy;
        std::deque<std::uint16_t> free;
        const char* expected;
        const char* stats;
        std::vector<std::string> log;
    };
    // When both ports are busy, SOCKS takes the first free port (40000) and the API port the next
    // (40001), and the statistics address follows the API port.
    const Case cases[] = {
        {{}, {}, config.c_str(), "127.0.0.1:10086", {}},
        {{10086},
         {40000},
         R"({"inbounds": [{"tag": "api", "port": 40000, "protocol": "dokodemo-door"}, {"tag": "socks", "port": 10807}]})",
         "127.0.0.1:40000",
         {"WARNING: API port 10086 busy \xE2\x80\x94 remapped to 40000"}},
        {{10086, 10807},
         {40000, 40001},
         R"({"inbounds": [{"tag": "api", "port": 40001, "protocol": "dokodemo-door"}, {"tag": "socks", "port": 40000}]})",
         "127.0.0.1:40001",
         {"WARNING: SOCKS port 10807 busy (another app?) \xE2\x80\x94 remapped to 40000",
          "WARNING: API port 10086 busy \xE2\x80\x94 remapped to 40001"}},
        // No free port for the API: nothing changes, nothing is written.
        {{10086}, {}, config.c_str(), "127.0.0.1:10086", {}},
        // No free port for SOCKS: the API step is skipped.
        {{10086, 10807},
         {},
         config.c_str(),
         "127.0.0.1:10086",
         {"ERROR: SOCKS port 10807 is in use and no free loopback port was found"}},
    };
    for (const Case& c : cases) {
        tarnvel::testing::TempMachine machine;
        FakePortProbe probe = FakePortProbe::Busy(c.busy, c.free);
        std::string stats = "127.0.0.1:10086";
        EXPECT_EQ(RemapBusyPorts(config, probe, stats), c.expected);
        EXPECT_EQ(stats, c.stats);
        EXPECT_EQ(TunnelLogLines(), c.log);
    }
}

TEST(RemapBusyPorts, ConfigurationWithoutSocksInboundProbesTheDefault) {
    tarnvel::testing::TempMachine machine;
    FakePortProbe probe = FakePortProbe::AllFree();
    std::string stats;
    EXPECT_EQ(RemapBusyPorts("{}", probe, stats), "{}");
    // With no SOCKS inbound, only the default 10807 is probed, and no API port is probed because
    // none was found.
    EXPECT_EQ(probe.asked, std::vector<std::uint16_t>{10807});
}

}  // namespace
}  // namespace tarnvel::xrayconfig
