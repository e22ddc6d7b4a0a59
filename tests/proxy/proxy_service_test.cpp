// ProxyService against the Xray stand-in (behind the API-listen test core)
// and a fresh emulated machine: what the system proxy, the temporary file,
// the totals and the standard error stream show.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/system_proxy.h"
#include "proxy/proxy_service.h"
#include "proxy/system_port_probe.h"
#include "proxy/system_proxy_settings.h"
#include "tests/proxy/loopback_http.h"
#include "tests/support/temp_machine.h"
#include "tests/support/wait_for.h"
#include "vpn/loopback_ports.h"

namespace tarnvel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
using testing::WaitFor;

// Returns 0 when the options cannot be read, so comparisons with 1 or 3 fail instead of
// dereferencing an empty optional.
std::uint32_t ProxyFlags() {
    const auto options = platform::ReadPerConnectionProxy();
    return options ? options->flags : 0;
}

// Returns an empty string when the options are missing or hold no server text.
std::string ProxyServer() {
    const auto options = platform::ReadPerConnectionProxy();
    return options && options->proxyServer ? *options->proxyServer : std::string();
}

// ProxyService runs in this process against a fresh machine. SetUp exports TARNVEL_TEST_CORE for
// the whole process, and each Service call builds a new instance before the assignment destroys
// the previous one.
class ProxyServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("TARNVEL_TEST_CORE", TARNVEL_XRAY_STANDIN, 1);
        // The port is free only now; Config places the in_proxy inbound on it.
        socksPort_ = FindFreeLoopbackPort();
        ASSERT_NE(socksPort_, 0);
    }
    void TearDown() override { service_.reset(); }

    // `xray` is the executable path handed to the service; the failure table uses nullopt for "no
    // xray.exe at construction". The real loopback probe lets the service see ports that are
    // really busy, such as a held 10085.
    ProxyService& Service(std::optional<std::string> xray = std::string(TARNVEL_API_LISTEN_CORE)) {
        service_ = std::make_unique<ProxyService>(std::move(xray),
                                                  std::make_unique<SystemLoopbackPortProbe>());
        return *service_;
    }

    // A client configuration for the stand-in; `extra` adds root members.
    std::string Config(const std::string& extra = "") const {
        // allowInsecure is put into the outbound so that the test can check the staged copy leaves
        // it out; `extra` is spliced before the final brace and must begin with a comma.
        return "{\n  \"log\": {\"loglevel\": \"warning\"},\n  \"inbounds\": [{\"tag\": "
               "\"in_proxy\", \"listen\": \"127.0.0.1\", \"port\": " +
               std::to_string(socksPort_) +
               ", \"protocol\": \"socks\"}],\n  \"outbounds\": [{\"tag\": \"proxy\", "
               "\"protocol\": \"freedom\", \"settings\": {\"allowInsecure\": true}}, {\"tag\": "
               "\"direct\", \"protocol\": \"freedom\"}]" +
               extra + "\n}\n";
    }

    std::vector<fs::path> StagedFiles() const {
        std::vector<fs::path> files;
        std::error_code error;
        for (const auto& entry :
             fs::directory_iterator(machine_.Path("Windows/Temp/rudirir_oveda"), error)) {
            files.push_back(entry.path());
        }
        return files;
    }

    // True only when the proxy is on (flags 3) and points at this fixture's SOCKS port.
    bool ProxyIsSet() const {
        return ProxyFlags() == 3 &&
               ProxyServer() == "socks=localhost:" + std::to_string(socksPort_);
    }

    testing::TempMachine machine_;
    std::uint16_t socksPort_ = 0;
    std::unique_ptr<ProxyService> service_;
};

TEST_F(ProxyServiceTest, SessionPointsTheProxyAtXrayCountsTrafficAndStopUndoesIt) {
    ProxyService& service = Service();
    ::testing::internal::CaptureStderr();
    // The proxy is set some time after Start returns, hence the wait that follows.
    ASSERT_TRUE(service.Start(Config()));
    ASSERT_TRUE(WaitFor([&] { return ProxyIsSet(); }));
    const auto options = platform::ReadPerConnectionProxy();
    EXPECT_EQ(options->proxyBypass, std::string(kSystemProxyBypassList));

    // One file, without the insecure member, holding the statistics API.
    const std::vector<fs::path> staged = StagedFiles();
    ASSERT_EQ(staged.size(), 1u);
    const std::string file = testing::ReadFileOrEmpty(staged[0].string());
    EXPECT_THAT(file, Not(HasSubstr("allowInsecure")));
    // The address the service reports matches the "listen" written into the staged file.
    EXPECT_THAT(file, HasSubstr("\"listen\": \"" + service.ApiAddress() + "\""));

    testing::LoopbackHttpServer server("hello through the proxy");
    const auto answer = testing::FetchThroughSocks(socksPort_, server.port(), 2000);
    ASSERT_TRUE(answer.has_value());
    EXPECT_THAT(*answer, HasSubstr("hello through the proxy"));
    EXPECT_TRUE(WaitFor([&] {
        const TrafficTotals totals = service.GetTrafficTotals();
        return totals.up >= 2000 && totals.down > 0;
    }));
    EXPECT_TRUE(service.IsSessionRunning());

    // Stop has finished its work on return: the checks right after it see flags 1, no staged file,
    // zero totals and no session.
    service.Stop();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ProxyFlags(), 1u);
    EXPECT_TRUE(StagedFiles().empty());
    EXPECT_EQ(service.GetTrafficTotals().up, 0u);
    EXPECT_EQ(service.GetTrafficTotals().down, 0u);
    EXPECT_FALSE(service.IsSessionRunning());
    // Capture began before Start, so these lines include what the session wrote while it ran,
    // including the core's forwarded stdout.
    EXPECT_THAT(err, HasSubstr("Detected Xray API address: " + service.ApiAddress() + "\n"));
    EXPECT_THAT(err,
                HasSubstr("System proxy set to localhost:" + std::to_string(socksPort_) + "\n"));
    EXPECT_THAT(err, HasSubstr("[Xray stdout] Xray stand-in started"));
}

// With 10085 held, the service picks another API address, and the totals are read from that new
// address.
TEST_F(ProxyServiceTest, BusyApiPortMovesTheApiAndTheStatisticsFollow) {
    testing::HeldLoopbackPort held(10085);
    ASSERT_FALSE(IsLoopbackPortFree(10085));
    ProxyService& service = Service();
    ASSERT_TRUE(service.Start(Config()));
    ASSERT_TRUE(WaitFor([&] { return ProxyIsSet(); }));
    const std::string address = service.ApiAddress();
    EXPECT_THAT(address, HasSubstr("127.0.0.1:"));
    EXPECT_NE(address, "127.0.0.1:10085");

    testing::LoopbackHttpServer server("moved api");
    ASSERT_TRUE(testing::FetchThroughSocks(socksPort_, server.port(), 500).has_value());
    EXPECT_TRUE(WaitFor([&] { return service.GetTrafficTotals().up >= 500; }));
}

// The core exits 2000 ms after it starts. The session then ends on its own, but the proxy and the
// staged file stay until the next Start, which deletes the old file and writes one new one.
TEST_F(ProxyServiceTest, XrayDyingOnItsOwnEndsTheWorkerAndTheNextStartCleansUp) {
    ProxyService& service = Service();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(service.Start(Config(",\n  \"standin\": {\"exitAfterMs\": 2000}")));
    ASSERT_TRUE(WaitFor([&] { return ProxyIsSet(); }));
    ASSERT_TRUE(WaitFor([&] { return !service.IsSessionRunning(); }));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("Xray process terminated unexpectedly\n"));
    // Nothing is undone until the next start or stop.
    EXPECT_TRUE(ProxyIsSet());
    const std::vector<fs::path> first = StagedFiles();
    ASSERT_EQ(first.size(), 1u);

    ASSERT_TRUE(service.Start(Config()));
    ASSERT_TRUE(WaitFor([&] { return ProxyIsSet() && StagedFiles().size() == 1; }));
    EXPECT_FALSE(fs::exists(first[0]));
    EXPECT_TRUE(service.IsSessionRunning());
}

// Start returns false for failures found before a session begins (unbalanced text, no executable).
// It returns true when the core fails later. In every case the proxy never reaches flags 3 and no
// staged file remains.
TEST_F(ProxyServiceTest, StartsThatFailAndWhatTheySay) {
    struct Case {
        const char* what;
        std::optional<std::string> xray;
        std::string extra;  // root members added to the configuration
        bool unbalanced;
        bool started;
        const char* text;
    };
    const Case cases[] = {
        {"unbalanced text", TARNVEL_API_LISTEN_CORE, "", true, false,
         "Invalid Xray configuration JSON\n"},
        {"no xray.exe at construction", std::nullopt, "", false, false,
         "Xray executable not found. Please ensure xray.exe is available.\n"},
        {"xray.exe gone since", machine_.Path("missing/xray.exe"), "", false, true,
         "Failed to start Xray process\n"},
        {"xray exits at once", TARNVEL_API_LISTEN_CORE, ",\n  \"standin\": {\"exitAtOnce\": 3}",
         false, true, "Failed to start Xray process\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProxyService& service = Service(c.xray);
        std::string config = Config(c.extra);
        if (c.unbalanced) {
            // One closing brace too many makes the balance check fail.
            config += "}";
        }
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(service.Start(config), c.started);
        EXPECT_TRUE(WaitFor([&] { return !service.IsSessionRunning(); }));
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(c.text));
        EXPECT_NE(ProxyFlags(), 3u);
        EXPECT_TRUE(StagedFiles().empty());
        // The stop returns the proxy to direct before the next case builds a new service.
        service.Stop();
    }
}

TEST_F(ProxyServiceTest, StopWithoutSessionSwitchesTheProxyToDirect) {
    ASSERT_TRUE(SetSystemProxy("localhost", 1234));
    ProxyService& service = Service();
    service.Stop();
    EXPECT_EQ(ProxyFlags(), 1u);
}

// A stop during the worker's start steps prevails: once Stop returned the
// proxy is direct and stays so, whichever step the worker was in.
TEST_F(ProxyServiceTest, StopDuringTheStartStepsPrevails) {
    ProxyService& service = Service();
    // The delays spread the stop over the worker's start steps; at 0 ms the stop comes right after
    // Start returns.
    for (const auto delay : {0ms, 50ms, 300ms, 700ms, 1000ms, 1300ms}) {
        SCOPED_TRACE(delay.count());
        ASSERT_TRUE(service.Start(Config()));
        std::this_thread::sleep_for(delay);
        service.Stop();
        EXPECT_EQ(ProxyFlags(), 1u);
        EXPECT_FALSE(service.IsSessionRunning());
        // The 600 ms wait gives any worker step still in flight time to set the proxy again; the
        // flags must stay at 1 all the same.
        std::this_thread::sleep_for(600ms);
        EXPECT_EQ(ProxyFlags(), 1u);
        EXPECT_TRUE(StagedFiles().empty());
    }
}

// The geo data folder is named to Xray only when it is not Xray's own.
TEST_F(ProxyServiceTest, AssetFolderIsNamedWhenItIsNotXraysOwn) {
    const fs::path install = machine_.Path("install");
    const fs::path working = machine_.Path("working");
    fs::create_directories(install);
    fs::create_directories(working);
    fs::copy_file(TARNVEL_API_LISTEN_CORE, install / "xray.exe");
    const fs::path saved = fs::current_path();
    // The working folder becomes the current directory, so the second case's geoip.dat is found
    // there rather than next to xray.exe.
    fs::current_path(working);
    struct Case {
        fs::path geoip;
        std::optional<std::string> variable;
    };
    // In the first case geoip.dat sits next to xray.exe and the variable must stay unset. In the
    // second it sits in the working folder, and the variable must name that folder.
    const Case cases[] = {
        {install / "geoip.dat", std::nullopt},
        {working / "geoip.dat", working.string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.geoip.string());
        ::unsetenv(kXrayAssetVariable);
        std::ofstream(c.geoip) << "geo";
        ProxyService& service = Service((install / "xray.exe").string());
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(service.Start(Config()));
        EXPECT_TRUE(WaitFor([&] { return ProxyIsSet(); }));
        service.Stop();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(
            err, HasSubstr("Found Xray assets at: \"" + c.geoip.parent_path().string() + "\"\n"));
        // The service sets the variable in this process's own environment, so getenv sees it right
        // after Stop.
        const char* variable = std::getenv(kXrayAssetVariable);
        EXPECT_EQ(variable != nullptr ? std::optional<std::string>(variable) : std::nullopt,
                  c.variable);
        fs::remove(c.geoip);
    }
    // The directory and the variable are restored, so later tests in the same process are not
    // affected.
    fs::current_path(saved);
    ::unsetenv(kXrayAssetVariable);
}

}  // namespace
}  // namespace tarnvel
