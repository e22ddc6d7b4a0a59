// Proxy mode of the win64 service under Wine, with the Windows Xray stand-in
// installed next to it as xray.exe: the session sets the WinINet
// per-connection options (read back by a driver through the same calls),
// carries traffic through the stand-in's SOCKS port, reports the stand-in's
// statistics in the status reply, and its stop switches the proxy off again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/proxy/loopback_http.h"
#include "tests/support/ctl_status.h"
#include "tests/support/loopback_port.h"
#include "tests/support/wait_for.h"
#include "tests/wine/installed_service.h"

namespace tarnvel::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
using Status = CtlStatus;

// Every step runs a Windows program, which takes Wine up to a second.
constexpr auto kWineLimit = 60s;

class ProxyUnderWine : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        InstallIntoPrefix({"system_proxy_reader.exe"}, "", {"xray.exe"});
    }
    void SetUp() override {
        service_ = std::make_unique<ConsoleServiceUnderWine>();
        ASSERT_TRUE(service_->ready()) << service_->output();
    }
    void TearDown() override {
        if (owner_) {
            owner_->CloseStdin();
            (void)owner_->Wait(60s);
        }
        service_.reset();
    }

    static WineRun Ctl(const std::vector<std::string>& arguments) {
        return RunInPrefix(std::string(kInstallFolder) + "\\tarnvelctl.exe", arguments);
    }

    // The options as "flags=<n>\nserver=<text>\nbypass=<text>\n".
    static std::string SystemProxy() {
        return RunInPrefix(std::string(kInstallFolder) + "\\system_proxy_reader.exe", {}).out;
    }

    static Status ReadStatus() { return ParseCtlJsonStatus(Ctl({"--json", "status"}).out); }

    // A client configuration in the prefix: SOCKS inbound on `socksPort`,
    // everything straight out through the "proxy" outbound.
    static std::string WriteClientConfig(std::uint16_t socksPort) {
        const std::string path = "C:\\proxy-client.json";
        std::ofstream(WinePrefix::Shared().HostPath(path))
            << "{\n  \"inbounds\": [{\"tag\": \"in_proxy\", \"listen\": \"127.0.0.1\", "
            << "\"port\": " << socksPort << ", \"protocol\": \"socks\"}],\n"
            << "  \"outbounds\": [{\"tag\": \"proxy\", \"protocol\": \"freedom\"}, "
            << "{\"tag\": \"direct\", \"protocol\": \"freedom\"}]\n}\n";
        return path;
    }

    std::unique_ptr<ConsoleServiceUnderWine> service_;
    std::unique_ptr<TestProcess> owner_;
};

TEST_F(ProxyUnderWine, SessionSetsTheSystemProxyCarriesTrafficAndStopClearsIt) {
    LoopbackHttpServer web("served by the Windows stand-in");
    const std::uint16_t socksPort = FreeLoopbackPort();
    ASSERT_NE(socksPort, 0);
    ASSERT_THAT(SystemProxy(), HasSubstr("flags=1\n"));

    // The session's owner stays, as the UI does, until its input ends.
    owner_ =
        WinePrefix::Shared().Start(std::string(kInstallFolder) + "\\tarnvelctl.exe",
                                   {"start", "--proxy", "--hold", WriteClientConfig(socksPort)});
    ASSERT_TRUE(owner_->WaitForStdout("OK", 90s)) << owner_->Stdout() << owner_->Stderr();

    // The reply comes before the worker has Xray up; the proxy follows. Wine
    // keeps the flags as ProxyEnable alone (read back as PROXY_TYPE_PROXY)
    // and does not store the bypass option; the host tests check both.
    const std::string expected =
        "flags=2\nserver=socks=localhost:" + std::to_string(socksPort) + "\n";
    std::string proxy;
    EXPECT_TRUE(
        WaitFor([&] { return (proxy = SystemProxy()).rfind(expected, 0) == 0; }, kWineLimit))
        << proxy;

    const auto answer = FetchThroughSocks(socksPort, web.port(), 3000);
    ASSERT_TRUE(answer.has_value());
    EXPECT_THAT(*answer, HasSubstr("served by the Windows stand-in"));
    Status up;
    EXPECT_TRUE(WaitFor(
        [&] {
            up = ReadStatus();
            return up.up >= 3000 && up.down > 0;
        },
        kWineLimit))
        << "last status: up=" << up.up << " down=" << up.down << "\n"
        << ServiceLog();
    EXPECT_EQ(up.running, 1);
    EXPECT_EQ(up.tunnel, 1);

    const WineRun stop = Ctl({"stop"});
    EXPECT_EQ(stop.exitCode, 0) << stop.out << stop.err;
    EXPECT_THAT(SystemProxy(), HasSubstr("flags=1\n"));
    const Status stopped = ReadStatus();
    EXPECT_EQ(stopped.running, 0);
    EXPECT_EQ(stopped.up, 0u);
    EXPECT_EQ(stopped.down, 0u);
    EXPECT_FALSE(FetchThroughSocks(socksPort, web.port()).has_value());
}

}  // namespace
}  // namespace tarnvel::testing
