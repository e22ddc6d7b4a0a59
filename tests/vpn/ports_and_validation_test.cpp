#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "tests/support/temp_machine.h"
#include "tests/vpn/children_fixtures.h"
#include "vpn/child_launch.h"
#include "vpn/loopback_ports.h"
#include "vpn/xray_validation.h"

namespace tarnvel {
namespace {

using testing::TempMachine;
using testing::TunnelLogText;

// A listener on `address`:0; closes on destruction.
struct Listener {
    // Binding port 0 lets the kernel pick a free port; getsockname then reads the chosen port back
    // into bound.
    explicit Listener(in_addr_t address) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        bound.sin_addr.s_addr = htonl(address);
        socklen_t length = sizeof(bound);
        ::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof(bound));
        ::listen(fd, 4);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
        port = ntohs(bound.sin_port);
    }
    ~Listener() { ::close(fd); }
    int fd = -1;
    std::uint16_t port = 0;
};

TEST(LoopbackPorts, BusyAndFree) {
    Listener loopback(INADDR_LOOPBACK);
    // A port taken only on the wildcard address must also count as busy on loopback.
    Listener any(INADDR_ANY);
    EXPECT_FALSE(IsLoopbackPortFree(loopback.port));
    EXPECT_FALSE(IsLoopbackPortFree(any.port));
    const std::uint16_t free = FindFreeLoopbackPort();
    EXPECT_NE(free, 0);
    EXPECT_TRUE(IsLoopbackPortFree(free));
}

TEST(WaitForSocksListen, Outcomes) {
    TempMachine machine;
    std::atomic<bool> running{true};
    // Port 0 fails at once without writing any log line.
    EXPECT_FALSE(WaitForSocksListen(0, 8000, running, nullptr));
    EXPECT_EQ(TunnelLogText(), "");

    Listener listener(INADDR_LOOPBACK);
    EXPECT_TRUE(WaitForSocksListen(listener.port, 8000, running, nullptr));
    const std::string port = std::to_string(listener.port);
    EXPECT_NE(TunnelLogText().find("SOCKS listen ready on 127.0.0.1:" + port + "\r\n"),
              std::string::npos);

    // Clearing the running flag ends the wait with failure even though the listener is still open,
    // and the not-listening error is logged.
    running = false;
    EXPECT_FALSE(WaitForSocksListen(listener.port, 8000, running, nullptr));
    EXPECT_NE(TunnelLogText().find("ERROR: SOCKS not listening on 127.0.0.1:" + port + "\r\n"),
              std::string::npos);
}

TEST(WaitForSocksListen, XrayThatExitsEndsTheWait) {
    TempMachine machine;
    const std::string xray = machine.Path("app/xray.exe");
    testing::WriteScript(xray, "exit 1");
    std::unique_ptr<ChildProcess> child;
    ASSERT_TRUE(LaunchXray(child, xray, "c.json"));
    // The script exits 1 at once. Waiting for that exit first makes sure the child is gone before
    // the SOCKS wait starts.
    ASSERT_TRUE(child->process->WaitForExit(5000));
    std::atomic<bool> running{true};
    const std::uint16_t closed = FindFreeLoopbackPort();
    EXPECT_FALSE(WaitForSocksListen(closed, 8000, running, child.get()));
    const std::string log = TunnelLogText();
    const size_t exited = log.find("ERROR: Xray exited while waiting for SOCKS listen\r\n");
    ASSERT_NE(exited, std::string::npos) << log;
    // The Xray exit message comes first, then the general not-listening error for the same port is
    // searched from that point on.
    EXPECT_NE(log.find("ERROR: SOCKS not listening on 127.0.0.1:" + std::to_string(closed), exited),
              std::string::npos);
}

class Validation : public ::testing::Test {
  protected:
    std::string Config(const std::string& text) {
        const std::string path = machine_.Path("config.json");
        // Every call overwrites the same config.json, so a returned path holds only the latest
        // text.
        std::ofstream(path) << text;
        return path;
    }
    TempMachine machine_;
    const std::string xray_ = testing::StandinPath("xray.exe");
};

TEST_F(Validation, AcceptsAGoodFileAndRejectsABadOne) {
    EXPECT_EQ(XrayTestCommandLine("C:\\x\\xray.exe", "C:\\t\\c.json"),
              "\"C:\\x\\xray.exe\" run -test -config \"C:\\t\\c.json\"");
    const std::string good =
        R"({"inbounds":[{"tag":"socks","port":10807,"protocol":"socks"}],)"
        R"("outbounds":[{"tag":"proxy","protocol":"vless"},{"tag":"direct","protocol":"freedom"}]})";
    EXPECT_TRUE(ValidateXrayConfig(xray_, Config(good)));
    EXPECT_EQ(TunnelLogText(), "");

    testing::StderrCapture captured;
    for (const std::string& bad :
         {std::string(R"({"outbounds":[{"protocol":"warp-drive"}]})"), std::string("{\"a\": ")}) {
        EXPECT_FALSE(ValidateXrayConfig(xray_, Config(bad))) << bad;
    }
    EXPECT_NE(TunnelLogText().find("Xray config validation failed (exit 23)\r\n"),
              std::string::npos);
    EXPECT_NE(captured.Text().find("VPN Service: Xray config validation failed (exit 23)\n"),
              std::string::npos);
    // An empty Xray path fails validation even with a good config.
    EXPECT_FALSE(ValidateXrayConfig("", Config(good)));
}

TEST_F(Validation, HangingTestRunIsTerminated) {
    EXPECT_FALSE(
        ValidateXrayConfigWithin(xray_, Config(R"({"standin":{"hangOnTest":true}})"), 300));
    const std::string log = TunnelLogText();
    const size_t timeout =
        log.find("Xray config validation timed out \xE2\x80\x94 terminating test process\r\n");
    ASSERT_NE(timeout, std::string::npos) << log;
    EXPECT_NE(log.find("Xray config validation failed (exit 1)\r\n", timeout), std::string::npos);
}

}  // namespace
}  // namespace tarnvel
