// Proxy mode from end to end: the real service in console mode, started with
// "start --proxy" by a UI that stays (the tarnvelctl code in a process that
// keeps running, so the UI watchdog sees a living owner) and asked with
// tarnvelctl; the real core (Debian's v2ray through its adapter) as the
// client and a second one as the server; a local HTTP server behind both.
// Only 127.0.0.1 is touched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "platform/system_proxy.h"
#include "proxy/system_proxy_settings.h"
#include "tests/proxy/loopback_http.h"
#include "tests/support/ctl_status.h"
#include "tests/support/temp_machine.h"
#include "tests/support/test_process.h"
#include "tests/support/wait_for.h"
#include "vpn/loopback_ports.h"

namespace tarnvel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TestProcess;
using namespace std::chrono_literals;
using Status = testing::CtlStatus;
using testing::WaitFor;

// Reads the machine's per-connection proxy options; when none can be read, a default-constructed
// ProxyOptions is returned, so callers can compare fields without checking for a value first.
platform::ProxyOptions Proxy() {
    return platform::ReadPerConnectionProxy().value_or(platform::ProxyOptions{});
}

// Each test gets a fresh TempMachine and an install folder holding copies of the service,
// tarnvelctl, the UI holder and the API-listen core. It also gets a server configuration on a port
// that was free at SetUp. StartService, StartProxy and Ctl all run programs from that folder.
class ProxyEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(install_);
        for (const std::string& program :
             {testing::BinaryPath("tarnvel_tunnel_service"), testing::BinaryPath("tarnvelctl"),
              std::string(TARNVEL_UI_HOLDER), std::string(TARNVEL_API_LISTEN_CORE)}) {
            // Each copy keeps its file name, so the helpers can find the programs as
            // install_/<name>. With default options copy_file throws if the target exists, and the
            // fresh machine per test keeps that from happening.
            fs::copy_file(program, install_ / fs::path(program).filename());
        }
        fs::create_directories(fs::path(server_).parent_path());
        // The port is only free at this moment; nothing holds it until the server core binds it in
        // StartServerCore.
        serverPort_ = FindFreeLoopbackPort();
        std::ofstream(server_)
            << R"({"log":{"loglevel":"warning"},"inbounds":[{"listen":"127.0.0.1","port":)"
            << serverPort_ << R"(,"protocol":"socks","settings":{"udp":false}}],)"
            << R"("outbounds":[{"protocol":"freedom"}]})";
    }

    // The server core comes up after the client's session has started: a
    // proxy start moves every "port" of the configuration that is busy on
    // 127.0.0.1, the outbound server's included.
    void StartServerCore() {
        serverCore_ = std::make_unique<TestProcess>(TARNVEL_V2RAY_ADAPTER,
                                                    std::vector<std::string>{"-config", server_});
        // The core counts as up once its port is busy on 127.0.0.1. An ASSERT inside this void
        // helper returns only from the helper, so the calling test goes on after a failure here.
        ASSERT_TRUE(WaitFor([&] { return !IsLoopbackPortFree(serverPort_); }));
    }

    void TearDown() override {
        // The streams are printed only for failed tests, and before the processes are reset, since
        // the captured output goes with them.
        if (HasFailure() && service_) {
            std::cerr << "service standard error:\n" << service_->Stderr() << "\n";
            if (serverCore_) {
                std::cerr << "server core:\n" << serverCore_->Stdout() << serverCore_->Stderr();
            }
        }
        owners_.clear();
        service_.reset();
        serverCore_.reset();
    }

    // The service in console mode from the install folder; `core` replaces
    // the core behind xray.exe.
    void StartService(const std::string& core = TARNVEL_V2RAY_ADAPTER) {
        // TARNVEL_TEST_CORE picks the core the service runs in place of xray. The default is the
        // v2ray adapter, and the test of an unexpected exit passes TARNVEL_XRAY_STANDIN instead.
        service_ = std::make_unique<TestProcess>(
            (install_ / "tarnvel_tunnel_service").string(), std::vector<std::string>{"--console"},
            std::vector<std::string>{"TARNVEL_TEST_CORE=" + core});
        // The console prompt marks the service as ready for tarnvelctl commands; an ASSERT failure
        // here also returns only from this helper.
        ASSERT_TRUE(service_->WaitForStdout("Press Enter to stop...", 20s));
    }

    // The client configuration: SOCKS inbound on `socksPort`, everything to
    // the server core (or straight out); `extra` adds root members.
    std::string WriteClientConfig(std::uint16_t socksPort, bool viaServer,
                                  const std::string& extra = "") {
        // With viaServer set, the "proxy" outbound is SOCKS to serverPort_, so traffic crosses
        // both cores. Otherwise it leaves through freedom and only the client core is involved.
        const std::string proxy =
            viaServer ? "\"protocol\": \"socks\", \"settings\": {\"servers\": [{\"address\": "
                        "\"127.0.0.1\", \"port\": " +
                            std::to_string(serverPort_) + "}]}"
                      : std::string("\"protocol\": \"freedom\"");
        // The file name carries the SOCKS port, so two configurations written in one test (say for
        // ports 41000 and 41001) do not overwrite each other.
        const std::string path = machine_.Path("client-" + std::to_string(socksPort) + ".json");
        // `extra` is spliced after the outbounds array, before the closing brace, so it must begin
        // with a comma, as in ",\n  \"standin\": {...}".
        std::ofstream(path) << "{\n  \"log\": {\"loglevel\": \"warning\"},\n  \"inbounds\": [{"
                            << "\"tag\": \"in_proxy\", \"listen\": \"127.0.0.1\", \"port\": "
                            << socksPort << ", \"protocol\": \"socks\", \"settings\": {\"udp\": "
                            << "false}}],\n  \"outbounds\": [{\"tag\": \"proxy\", " << proxy
                            << "}, {\"tag\": \"direct\", \"protocol\": \"freedom\"}]" << extra
                            << "\n}\n";
        return path;
    }

    // "start --proxy <config>" by a UI that stays until the test ends.
    std::string StartProxy(const std::string& config) {
        // The holder keeps running after it prints, so it stays in owners_ until TearDown. A
        // second StartProxy adds a second owner beside the first.
        owners_.push_back(
            std::make_unique<TestProcess>((install_ / "tarnvel_test_ui_holder").string(),
                                          std::vector<std::string>{"start", "--proxy", config}));
        // The holder prints "exit <code>" once tarnvelctl returns. The wait's result is ignored,
        // so a timeout shows up as missing "exit 0" in the caller's assertion.
        owners_.back()->WaitForStdout("exit ", 30s);
        return owners_.back()->Stdout();
    }

    std::string Ctl(const std::vector<std::string>& arguments) {
        TestProcess ctl((install_ / "tarnvelctl").string(), arguments);
        // The exit code is ignored; callers judge the command by text such as "OK" in its standard
        // output.
        ctl.Wait(30s);
        return ctl.Stdout();
    }

    Status ReadStatus() { return testing::ParseCtlJsonStatus(Ctl({"--json", "status"})); }

    std::vector<fs::path> StagedFiles() const {
        std::vector<fs::path> files;
        std::error_code error;
        // The error_code overload makes a missing folder yield no entries instead of throwing, so
        // "no folder" and "no staged file" both read as an empty list.
        for (const auto& entry :
             fs::directory_iterator(machine_.Path("Windows/Temp/rudirir_oveda"), error)) {
            files.push_back(entry.path());
        }
        return files;
    }

    bool ProxyPointsAt(std::uint16_t port) {
        const platform::ProxyOptions proxy = Proxy();
        // Flags 3 means the proxy is on; the server text must match exactly, "socks=localhost:"
        // followed by the port.
        return proxy.flags == 3 && proxy.proxyServer == "socks=localhost:" + std::to_string(port);
    }

    testing::TempMachine machine_;
    fs::path install_ = machine_.Path("install");
    std::string server_ = machine_.Path("server/server.json");
    std::uint16_t serverPort_ = 0;
    std::unique_ptr<TestProcess> serverCore_;
    std::unique_ptr<TestProcess> service_;
    std::vector<std::unique_ptr<TestProcess>> owners_;
};

// One session from start to stop: a fetch crosses both cores, and the totals grow with each fetch.
// The stop returns the proxy to direct (flags 1), deletes the staged file, zeroes the totals and
// closes the SOCKS port.
TEST_F(ProxyEndToEnd, SessionCarriesTrafficReportsTotalsAndStopRestoresDirect) {
    StartService();
    testing::LoopbackHttpServer web("served behind two cores");
    const std::uint16_t socksPort = FindFreeLoopbackPort();
    ASSERT_THAT(StartProxy(WriteClientConfig(socksPort, true)), HasSubstr("exit 0"));

    ASSERT_TRUE(WaitFor([&] { return ProxyPointsAt(socksPort); }));
    StartServerCore();
    EXPECT_EQ(Proxy().proxyBypass, std::string(kSystemProxyBypassList));
    ASSERT_EQ(StagedFiles().size(), 1u);

    // The third argument is the size of the request; the totals check below expects "up" to reach
    // at least those 3000 bytes.
    const auto answer = testing::FetchThroughSocks(socksPort, web.port(), 3000);
    ASSERT_TRUE(answer.has_value());
    EXPECT_THAT(*answer, HasSubstr("served behind two cores"));
    // The server core's log line shows that the request crossed it, rather than leaving through
    // the client's direct outbound.
    EXPECT_TRUE(WaitFor([&] {
        return serverCore_->Stdout().find("accepted tcp:127.0.0.1:" + std::to_string(web.port())) !=
               std::string::npos;
    }));
    Status first;
    // The totals are polled until they catch up with the fetch. `first` keeps the last reading for
    // the comparison after the second fetch.
    ASSERT_TRUE(WaitFor([&] {
        first = ReadStatus();
        return first.up >= 3000 && first.down > 0;
    }));
    EXPECT_EQ(first.running, 1);
    EXPECT_EQ(first.tunnel, 1);
    ASSERT_TRUE(testing::FetchThroughSocks(socksPort, web.port(), 5000).has_value());
    EXPECT_TRUE(WaitFor([&] {
        const Status later = ReadStatus();
        // The totals accumulate within a session: after a second fetch of 5000 bytes, "up" must
        // exceed the first reading by at least 5000.
        return later.up >= first.up + 5000 && later.down > first.down;
    }));

    EXPECT_THAT(Ctl({"stop"}), HasSubstr("OK"));
    EXPECT_EQ(Proxy().flags, 1u);
    EXPECT_TRUE(StagedFiles().empty());
    const Status stopped = ReadStatus();
    EXPECT_EQ(stopped.running, 0);
    EXPECT_EQ(stopped.up, 0u);
    EXPECT_EQ(stopped.down, 0u);
    // With the session stopped, nothing listens on socksPort any more, so the fetch gets no
    // answer.
    EXPECT_FALSE(testing::FetchThroughSocks(socksPort, web.port()).has_value());
}

// Holding 10085 beforehand forces the statistics API elsewhere. A second start while the first
// session runs must replace it: the proxy takes the new port, the old staged file is deleted and
// the old SOCKS port closes.
TEST_F(ProxyEndToEnd, BusyApiPortAndAStartThatReplacesTheRunningSession) {
    testing::HeldLoopbackPort held(10085);
    ASSERT_FALSE(IsLoopbackPortFree(10085));
    StartService();
    testing::LoopbackHttpServer web("replaced");
    const std::uint16_t firstPort = FindFreeLoopbackPort();
    ASSERT_THAT(StartProxy(WriteClientConfig(firstPort, false)), HasSubstr("exit 0"));
    ASSERT_TRUE(WaitFor([&] { return ProxyPointsAt(firstPort); }));
    const std::vector<fs::path> firstFiles = StagedFiles();
    ASSERT_EQ(firstFiles.size(), 1u);

    const std::uint16_t secondPort = FindFreeLoopbackPort();
    ASSERT_THAT(StartProxy(WriteClientConfig(secondPort, false)), HasSubstr("exit 0"));
    ASSERT_TRUE(WaitFor([&] { return ProxyPointsAt(secondPort); }));
    // The replacement deletes the first session's file, and exactly one staged file is left.
    EXPECT_FALSE(fs::exists(firstFiles[0]));
    EXPECT_EQ(StagedFiles().size(), 1u);
    EXPECT_FALSE(testing::FetchThroughSocks(firstPort, web.port()).has_value());

    // The API moved off 10085 and the statistics read it there.
    ASSERT_TRUE(testing::FetchThroughSocks(secondPort, web.port(), 4000).has_value());
    EXPECT_TRUE(WaitFor([&] { return ReadStatus().up >= 4000; }));
    // at(0) throws on an empty folder, so the test fails instead of reading out of range.
    const std::string file = testing::ReadFileOrEmpty(StagedFiles().at(0).string());
    EXPECT_THAT(file, HasSubstr("\"listen\": \"127.0.0.1:"));
    EXPECT_THAT(file, ::testing::Not(HasSubstr("127.0.0.1:10085")));
    EXPECT_THAT(service_->Stderr(), HasSubstr("Detected Xray API address: 127.0.0.1:"));
    EXPECT_THAT(Ctl({"stop"}), HasSubstr("OK"));
}

// The configured core exits 2500 ms after it starts. The service logs the exit but keeps reporting
// running and tunnel as 1, and it leaves the proxy and the staged file in place until a stop.
TEST_F(ProxyEndToEnd, XrayDyingOnItsOwnStaysReportedUntilTheNextStop) {
    StartService(TARNVEL_XRAY_STANDIN);
    const std::uint16_t socksPort = FindFreeLoopbackPort();
    ASSERT_THAT(StartProxy(WriteClientConfig(socksPort, false,
                                             ",\n  \"standin\": {\"exitAfterMs\": 2500}")),
                HasSubstr("exit 0"));
    ASSERT_TRUE(WaitFor([&] { return ProxyPointsAt(socksPort); }));
    ASSERT_TRUE(WaitFor([&] {
        return service_->Stderr().find("Xray process terminated unexpectedly\n") !=
               std::string::npos;
    }));
    const Status afterDeath = ReadStatus();
    EXPECT_EQ(afterDeath.running, 1);
    EXPECT_EQ(afterDeath.tunnel, 1);
    EXPECT_TRUE(ProxyPointsAt(socksPort));
    EXPECT_EQ(StagedFiles().size(), 1u);

    EXPECT_THAT(Ctl({"stop"}), HasSubstr("OK"));
    EXPECT_EQ(Proxy().flags, 1u);
    EXPECT_TRUE(StagedFiles().empty());
    EXPECT_EQ(ReadStatus().running, 0);

    // With nothing running, a stop still switches the proxy to direct.
    ASSERT_TRUE(SetSystemProxy("localhost", socksPort));
    // The proxy was set by hand with no session running; the stop must still clear it to flags 1.
    EXPECT_THAT(Ctl({"stop"}), HasSubstr("OK"));
    EXPECT_EQ(Proxy().flags, 1u);
}

}  // namespace
}  // namespace tarnvel
