// A proxy session whose service dies by SIGKILL: what the next console start
// finds on the machine, and that a stop after it sets the proxy to direct.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/system_proxy.h"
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
using testing::WaitFor;

class ProxyCrash : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(install_);
        for (const std::string& program :
             {testing::BinaryPath("tarnvel_tunnel_service"), testing::BinaryPath("tarnvelctl"),
              std::string(TARNVEL_UI_HOLDER), std::string(TARNVEL_API_LISTEN_CORE)}) {
            fs::copy_file(program, install_ / fs::path(program).filename());
        }
    }

    std::unique_ptr<TestProcess> StartService() {
        auto service = std::make_unique<TestProcess>(
            (install_ / "tarnvel_tunnel_service").string(), std::vector<std::string>{"--console"},
            std::vector<std::string>{std::string("TARNVEL_TEST_CORE=") + TARNVEL_XRAY_STANDIN});
        EXPECT_TRUE(service->WaitForStdout("Press Enter to stop...", 20s)) << service->Stderr();
        // The prompt comes as the pipe server thread starts; wait until it serves.
        EXPECT_TRUE(WaitFor([&] { return Ctl({"ping"}) == "OK\n"; }));
        return service;
    }

    std::string Ctl(const std::vector<std::string>& arguments) {
        TestProcess ctl((install_ / "tarnvelctl").string(), arguments);
        ctl.Wait(30s);
        return ctl.Stdout();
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

    static platform::ProxyOptions Proxy() {
        return platform::ReadPerConnectionProxy().value_or(platform::ProxyOptions{});
    }

    static bool ProxyPointsAt(std::uint16_t port) {
        const platform::ProxyOptions proxy = Proxy();
        return proxy.flags == 3 && proxy.proxyServer == "socks=localhost:" + std::to_string(port);
    }

    // Processes started for this test's machine (they carry its root in their
    // environment), other than the service itself.
    std::vector<int> ProcessesOfThisMachine() const {
        const std::string marker = std::string("TARNVEL_WINSIM_ROOT=") + machine_.root();
        std::vector<int> pids;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            std::ifstream environ(entry.path() / "environ", std::ios::binary);
            std::string variable;
            bool ours = false;
            while (std::getline(environ, variable, '\0')) {
                ours = ours || variable == marker;
            }
            const std::string exe = fs::read_symlink(entry.path() / "exe", error).string();
            if (ours && exe.find("xray") != std::string::npos) {
                pids.push_back(std::stoi(name));
            }
        }
        return pids;
    }

    testing::TempMachine machine_;
    fs::path install_ = machine_.Path("install");
};

TEST_F(ProxyCrash, KilledServiceLeavesTheProxySetUntilTheNextStop) {
    auto service = StartService();
    const std::uint16_t socksPort = FindFreeLoopbackPort();
    const std::string config = machine_.Path("client.json");
    std::ofstream(config) << R"({"inbounds": [{"tag": "in_proxy", "listen": "127.0.0.1", "port": )"
                          << socksPort << R"(, "protocol": "socks"}],)"
                          << R"( "outbounds": [{"tag": "direct", "protocol": "freedom"}]})";
    TestProcess owner((install_ / "tarnvel_test_ui_holder").string(), {"start", "--proxy", config});
    ASSERT_TRUE(owner.WaitForStdout("exit ", 30s));
    ASSERT_THAT(owner.Stdout(), HasSubstr("exit 0"));
    ASSERT_TRUE(WaitFor([&] { return ProxyPointsAt(socksPort); }));
    const std::vector<fs::path> staged = StagedFiles();
    ASSERT_EQ(staged.size(), 1u);

    service->Kill(SIGKILL);
    ASSERT_EQ(service->Wait(20s), 128 + SIGKILL);
    service = StartService();

    // Nothing at start-up touches the proxy or the staging folder: the
    // system proxy still names the dead session's port and its file stays.
    EXPECT_TRUE(ProxyPointsAt(socksPort));
    EXPECT_TRUE(fs::exists(staged[0]));
    // The core outlives the killed service and keeps serving the old port, so
    // the proxy the machine still names keeps working until the next session.
    const std::vector<int> orphans = ProcessesOfThisMachine();
    EXPECT_FALSE(orphans.empty());
    EXPECT_FALSE(IsLoopbackPortFree(socksPort));
    EXPECT_THAT(Ctl({"--json", "status"}), HasSubstr("\"running\":false"));

    // A fresh service is in VPN mode: its stop does not touch the system
    // proxy. The next proxy session takes the proxy over and its stop sets
    // it to direct.
    EXPECT_THAT(Ctl({"stop"}), HasSubstr("OK"));
    EXPECT_TRUE(ProxyPointsAt(socksPort));
    const std::uint16_t nextPort = FindFreeLoopbackPort();
    std::ofstream(config) << R"({"inbounds": [{"tag": "in_proxy", "listen": "127.0.0.1", "port": )"
                          << nextPort << R"(, "protocol": "socks"}],)"
                          << R"( "outbounds": [{"tag": "direct", "protocol": "freedom"}]})";
    TestProcess nextOwner((install_ / "tarnvel_test_ui_holder").string(),
                          {"start", "--proxy", config});
    ASSERT_TRUE(nextOwner.WaitForStdout("exit ", 30s));
    ASSERT_TRUE(WaitFor([&] { return ProxyPointsAt(nextPort); }));
    EXPECT_THAT(Ctl({"stop"}), HasSubstr("OK"));
    EXPECT_EQ(Proxy().flags, 1u);

    for (int pid : orphans) {
        ::kill(pid, SIGKILL);
    }
}

}  // namespace
}  // namespace tarnvel
