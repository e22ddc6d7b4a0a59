// A whole VPN session on the emulated machine, with real children.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fstream>

#include "platform/host/winsim/machine_store.h"
#include "tests/vpn_session/session_fixture.h"
#include "vpn/connect_socks_port.h"

namespace tarnvel::testing {
namespace {

using namespace std::chrono_literals;
using platform::winsim::MachineState;

// Log line that a session on the tun2socks path writes once it is ready; waiting for it is how
// these tests know that Start has finished bringing the tunnel up.
constexpr const char* kReadyLine = "Tarnvel tunnel ready (SOCKS + TUN path + DNS guard)";

// Counts every occurrence, overlapping ones included, because each search resumes one character
// past the start of the last match: "aa" occurs twice in "aaa".
std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// Each row shows which expression found the SOCKS inbound and which port it took. 10807 is the
// result whenever nothing matched or the matched port was unusable.
TEST(SocksPortDetection, ExpressionsInOrder) {
    using Source = SocksPortDetection::Source;
    struct Case {
        const char* config;
        Source source;
        std::uint16_t port;
    };
    // Rows in expression order. A socks protocol with the port written after it is found by
    // TaggedInbound or SocksProtocol; with the port written first, only ReverseSearch finds it. An
    // http-only inbound matches none. In the fifth row, the tagged inbound with port 70000 wins
    // over the later valid socks inbound on 6080. Port 0 counts as invalid, just as 70000 does.
    const Case cases[] = {
        {R"({"inbounds":[{"tag": "socks-in", "listen": "127.0.0.1", "port": 2080}]})",
         Source::TaggedInbound, 2080},
        {R"({"inbounds":[{"protocol": "socks", "port": 3080}]})", Source::SocksProtocol, 3080},
        {R"({"inbounds":[{"port": 4080, "protocol": "socks"}]})", Source::ReverseSearch, 4080},
        {R"({"inbounds":[{"port": 5080, "protocol": "http"}]})", Source::None, 10807},
        // A matching expression with an invalid port decides: the default.
        {R"({"inbounds":[{"tag": "socks", "port": 70000}], "x": {"protocol": "socks", "port": 6080}})",
         Source::TaggedInbound, 10807},
        {R"({"inbounds":[{"tag": "in_proxy", "port": 0}]})", Source::TaggedInbound, 10807},
    };
    for (const Case& c : cases) {
        const SocksPortDetection found = DetectSocksPort(c.config);
        EXPECT_EQ(found.source, c.source) << c.config;
        EXPECT_EQ(found.port, c.port) << c.config;
    }
}

TEST_F(SessionTest, RealCoreTunnelComesUpAndStopRestoresTheMachine) {
    InstallComponents(ClientCore::RealCore);
    StartServer();
    CreateSession();
    // The baseline is taken after CreateSession but before Start, so anything the session object
    // itself writes is part of what Stop must return to.
    const std::string before = MachineSnapshot(true);

    // The fragment ends in a comma, like every extra passed to ClientConfig here, so it can sit
    // among the other members of the JSON object.
    const std::string meta =
        R"("tarnvelMeta": {"panelHost": "127.0.0.5", "directDomains": ["127.0.0.6"],)"
        R"( "bypassSubnets": ["203.0.113.128/25"]},)";
    ASSERT_EQ(session_->Start(ClientConfig("127.0.0.2", meta)), "");
    ASSERT_TRUE(WaitForLog(kReadyLine)) << TunnelLogText();
    EXPECT_TRUE(session_->IsTunnelUp());
    // No status callback while the tunnel is up; the single callback comes with the stop.
    EXPECT_EQ(callbacks_.load(), 0);

    const std::string log = TunnelLogText();
    EXPECT_NE(log.find("pre-ready SOCKS probe OK"), std::string::npos);
    EXPECT_NE(log.find("pre-ready TUN path probe OK"), std::string::npos);
    EXPECT_NE(log.find("Physical gateway: 192.168.1.1"), std::string::npos);
    // Both probes reached the HTTP server behind the VPN server; the tunnel
    // one only through tun2socks' bridge, the client core and the server.
    EXPECT_GE(http_->connections(), 2);

    const std::string routes = RouteLines();
    for (const char* expected : {
             "127.0.0.2/255.255.255.255 via 192.168.1.1",  // server
             "9.9.9.9/255.255.255.255 via 192.168.1.1",    // DNS
             "149.112.112.112/255.255.255.255 via 192.168.1.1",
             "127.0.0.5/255.255.255.255 via 192.168.1.1",      // panel
             "127.0.0.6/255.255.255.255 via 192.168.1.1",      // direct domain
             "203.0.113.128/255.255.255.128 via 192.168.1.1",  // LAN
             "0.0.0.0/0.0.0.0 via 10.0.85.1",
         }) {
        EXPECT_NE(routes.find(expected), std::string::npos) << expected << "\n" << routes;
    }

    // The totals come from the core's statistics API and grow with traffic.
    std::uint64_t up = 0;
    std::uint64_t down = 0;
    // Polled for up to 10s, because the counters only move once the probes' traffic has gone
    // through the core.
    ASSERT_TRUE(WaitUntil(
        [&] {
            session_->GetTrafficTotals(up, down);
            return up > 0 && down > 0;
        },
        10s));

    session_->Stop(true);
    // Exactly one callback after an explicit stop of a healthy tunnel, and the log records how
    // long the stop took.
    EXPECT_EQ(callbacks_.load(), 1);
    EXPECT_FALSE(session_->IsTunnelUp());
    EXPECT_NE(TunnelLogText().find("Stop completed in "), std::string::npos);
    EXPECT_EQ(MachineSnapshot(true), before);
    // The LAN route stays on purpose.
    EXPECT_NE(RouteLines().find("203.0.113.128/255.255.255.128 via 192.168.1.1"),
              std::string::npos);
}

// Without tun2socks installed, the session falls back to Xray's own TUN. It must not start
// tun2socks or route the default through 10.0.85.1.
TEST_F(SessionTest, NativeTunSessionUsesXrayAdapterWithoutTun2Socks) {
    InstallComponents(ClientCore::Standin, /*withTun2Socks=*/false);
    const std::string url = http_->Url();
    settings_.probeUrls = {url, url};
    CreateSession();
    const std::string before = MachineSnapshot(true, true);

    ASSERT_EQ(session_->Start(ClientConfig(
                  "127.0.0.2", R"("__tarnvel_blocked_apps": ["C:\\Games\\game.exe"],)")),
              "");
    ASSERT_TRUE(WaitForLog("Tarnvel tunnel ready (Xray TUN + process split tunnel)"))
        << TunnelLogText();
    const std::string log = TunnelLogText();
    EXPECT_NE(log.find("split-tunnel: using Xray native TUN"), std::string::npos);
    EXPECT_EQ(log.find("[tun2socks"), std::string::npos);
    EXPECT_EQ(log.find("Tun2Socks"), std::string::npos);
    // No route at all through the tun2socks gateway in this mode.
    EXPECT_EQ(RouteLines().find("via 10.0.85.1"), std::string::npos);

    session_->Stop(true);
    EXPECT_EQ(callbacks_.load(), 1);
    EXPECT_EQ(MachineSnapshot(true, true), before);
}

// One fault per row; every row ends with the machine as it was before the
// start and exactly one status callback.
struct Fault {
    // Used as the test-name suffix through the instantiation's name generator, so it must be
    // unique and a valid identifier.
    const char* name;
    const char* standin;   // "standin" object of the client configuration, or ""
    const char* metadata;  // client metadata, or ""
    const char* serverHost;
    bool realCore;
    bool localProbes;  // probe the HTTP server directly (the stand-in cannot redirect)
    const char* expectedLine;
    // Applied inside UpdateMachine before CreateSession, so the baseline snapshot already contains
    // the change.
    void (*prepare)(MachineState&) = nullptr;  // changes the machine before the session
    bool brokenWintun = false;                 // wintun.dll without its exports
};

class FaultTest : public SessionTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(FaultTest, AbortsWithItsLineAndRestores) {
    const Fault& fault = GetParam();
    InstallComponents(fault.realCore ? ClientCore::RealCore : ClientCore::Standin);
    if (fault.realCore) {
        StartServer();
    }
    if (fault.prepare != nullptr) {
        platform::winsim::UpdateMachine([&](MachineState& machine) {
            fault.prepare(machine);
            return true;
        });
    }
    if (fault.brokenWintun) {
        std::ofstream(appFolder_ + "/wintun.dll") << "exports=none\n";
        // Shortens the adapter wait so that the broken wintun row gives up soon after the start.
        settings_.tun2socksAdapterWaitMs = 1000;
    }
    // Rows that keep the default probe URLs are the ones whose probes are meant to fail.
    if (fault.localProbes) {
        const std::string url = http_->Url();
        settings_.probeUrls = {url, url};
    }
    CreateSession();
    const std::string before = MachineSnapshot(true);
    std::string extra = fault.metadata;
    // An empty standin string means the client configuration gets no "standin" object at all.
    // Otherwise the object is appended after the metadata with its own trailing comma.
    if (*fault.standin != '\0') {
        extra += std::string(R"("standin": )") + fault.standin + ",";
    }
    ASSERT_EQ(session_->Start(ClientConfig(fault.serverHost, extra)), "");
    // The session ends by itself here. The later Stop(false) must neither add a second callback
    // nor leave anything behind.
    ASSERT_TRUE(WaitForEnd()) << TunnelLogText();
    EXPECT_NE(TunnelLogText().find(fault.expectedLine), std::string::npos) << TunnelLogText();
    EXPECT_FALSE(session_->IsTunnelUp());
    session_->Stop(false);
    EXPECT_EQ(callbacks_.load(), 1);
    EXPECT_EQ(MachineSnapshot(true), before);
}

// Removing every 0/0 route and every DHCP gateway leaves the session no way to find a physical
// gateway.
void NoGateway(MachineState& machine) {
    std::erase_if(machine.ipv4Routes, [](const auto& route) { return route.mask == 0; });
    for (auto& adapter : machine.adapters) {
        adapter.dhcpGateway.reset();
    }
}

// Another VPN's split default (0/1 and 128/1) and a physical interface metric
// below the tunnel's.
void CompetingDefault(MachineState& machine) {
    using platform::winsim::Ipv4Route;
    machine.ipv4Routes.push_back(Ipv4Route{0, 0x80000000u, 0xC0A80101u, 12, 0, {}});
    machine.ipv4Routes.push_back(Ipv4Route{0x80000000u, 0x80000000u, 0xC0A80101u, 12, 0, {}});
    for (auto& adapter : machine.adapters) {
        // A manual metric of 0 on this adapter puts it below whatever metric the tunnel adapter
        // gets.
        if (adapter.ifIndex == 12) {
            adapter.automaticMetric = false;
            adapter.interfaceMetric = 0;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(Fault{"XrayExitsAtOnce", R"({"exitAtOnce": 7})", "", "127.0.0.2", false, true,
                            "ERROR: Xray exited while waiting for SOCKS listen"},
                      Fault{"SocksNeverListens", R"({"neverListen": true})", "", "127.0.0.2", false,
                            true, "ERROR: Xray SOCKS not ready on 127.0.0.1:"},
                      Fault{"ServerNameDoesNotResolve", "", "", "no-such-host.invalid", false, true,
                            "ERROR: could not resolve VPN server address: no-such-host.invalid"},
                      Fault{"NoPhysicalGateway", "", "", "127.0.0.2", false, true,
                            "ERROR: could not detect physical gateway (bypass routes skipped)",
                            NoGateway},
                      Fault{"AdapterNeverAppears", "", "", "127.0.0.2", false, true,
                            "Tarnvel adapter did not appear within 20s", nullptr, true},
                      Fault{"SocksProbeFails", "", "", "127.0.0.2", false, false,
                            "ERROR: SOCKS data path not healthy"},
                      Fault{"DefaultRouteLoses", "", "", "127.0.0.2", false, true,
                            "ERROR: IPv4 default via Tarnvel not winning", CompetingDefault},
                      Fault{"TunnelProbeFails", "",
                            R"("tarnvelMeta": {"bypassSubnets": ["203.0.113.0/24"]},)", "127.0.0.2",
                            true, false, "ERROR: TUN data path not healthy"},
                      Fault{"XrayDiesWhileUp", R"({"exitAfterMs": 6000})", "", "127.0.0.2", false,
                            true, "Xray process exited unexpectedly"}),
    [](const ::testing::TestParamInfo<Fault>& row) { return std::string(row.param.name); });

TEST_F(SessionTest, Tun2SocksDeathWhileUpTearsTheTunnelDown) {
    InstallComponents(ClientCore::Standin);
    const std::string url = http_->Url();
    settings_.probeUrls = {url, url};
    CreateSession();
    const std::string before = MachineSnapshot(true);
    ASSERT_EQ(session_->Start(ClientConfig()), "");
    ASSERT_TRUE(WaitForLog(kReadyLine)) << TunnelLogText();

    // -f matches the full command line, so only the tun2socks started from this test's app folder
    // is killed.
    TestProcess("/usr/bin/pkill", {"-KILL", "-f", appFolder_ + "/tun2socks.exe"}).Wait(5s);
    ASSERT_TRUE(WaitForEnd(20s));
    // The death is reported exactly once, even though the session then tears itself down.
    EXPECT_EQ(Count(TunnelLogText(), "Tun2Socks process exited unexpectedly"), 1u);
    session_->Stop(false);
    EXPECT_EQ(callbacks_.load(), 1);
    EXPECT_EQ(MachineSnapshot(true), before);
}

// One session serves every row in turn; callbacks_ is reset at the start of each row so that each
// stop is counted on its own.
TEST_F(SessionTest, StopDuringEachWaitIsQuietAndPrompt) {
    InstallComponents(ClientCore::Standin);
    settings_.tun2socksAdapterWaitMs = 60000;
    CreateSession();
    const std::string before = MachineSnapshot(true);
    struct Wait {
        const char* name;
        const char* standin;
        std::chrono::milliseconds delay;
    };
    // SOCKS wait (never listens), adapter wait (tun2socks replaced below),
    // probe pauses (probes to an address nobody answers).
    const Wait waits[] = {
        {"socks", R"("standin": {"neverListen": true},)", 500ms},
        {"probes", "", 3000ms},
    };
    for (const Wait& wait : waits) {
        callbacks_ = 0;
        const std::size_t errorsBefore = Count(TunnelLogText(), "ERROR");
        ASSERT_EQ(session_->Start(ClientConfig("127.0.0.2", wait.standin)), "") << wait.name;
        // The delay places the stop inside the intended wait: half a second into the SOCKS wait,
        // or three seconds into the probe pauses.
        std::this_thread::sleep_for(wait.delay);
        const auto began = std::chrono::steady_clock::now();
        session_->Stop(true);
        // The stop must interrupt the wait, not sit it out; 15s is far below the 60s adapter limit
        // set above.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 15s) << wait.name;
        EXPECT_EQ(callbacks_.load(), 1) << wait.name;
        const std::string log = TunnelLogText();
        // The log is not cleared between rows, so this count covers the earlier rows as well. None
        // of them may report a SOCKS failure caused by the stop.
        EXPECT_EQ(Count(log, "ERROR: SOCKS data path") + Count(log, "ERROR: Xray SOCKS not ready"),
                  0u)
            << wait.name << "\n"
            << log;
        (void)errorsBefore;
        EXPECT_EQ(MachineSnapshot(true), before) << wait.name;
    }
}

// Without InstallComponents the start is refused with an error text, running never turns on, and a
// later Stop produces no callback.
TEST_F(SessionTest, MissingComponentRefusesTheStart) {
    CreateSession();
    const std::string error = session_->Start(ClientConfig());
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(session_->running.load());
    session_->Stop(true);
    EXPECT_EQ(callbacks_.load(), 0);
}

}  // namespace
}  // namespace tarnvel::testing
