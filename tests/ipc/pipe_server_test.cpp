// The pipe server on the host's real service socket, in this process.
#include "ipc/pipe_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "ipc/wake_pipe_server.h"
#include "log/log_paths.h"
#include "platform/host/pipe_endpoint.h"
#include "platform/pipe_client.h"
#include "tests/manager/fake_sessions.h"
#include "tests/support/temp_machine.h"

namespace tarnvel {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The line a second server logs while another holds the socket name; the test gives it 1200 ms to
// appear.
constexpr const char* kSquatLine =
    " CreateNamedPipe failed: 5 (pipe name squatted \xE2\x80\x94 waiting)\r\n";

// One pipe server on its own thread, stopped and joined at the end.
class RunningServer {
  public:
    // thread_ is declared last, so the thread starts only after stop_ and server_ exist;
    // reordering the members would let Run see unbuilt objects.
    explicit RunningServer(TunnelManager& manager)
        : server_([&manager]() -> TunnelManager& { return manager; },
                  platform::OpenServicePipeListener()),
          thread_([this] { server_.Run(&stop_); }) {}
    // Joins the thread even when a test never called Stop.
    ~RunningServer() { Stop(); }

    // Sets the flag and returns how long the server took to notice.
    std::chrono::steady_clock::duration Stop(bool wake = false) {
        const auto start = std::chrono::steady_clock::now();
        // A second Stop finds the thread already joined and returns almost at once.
        if (thread_.joinable()) {
            stop_.store(true);
            if (wake) {
                // Ends the server's wait right away instead of waiting for it to poll the flag.
                WakePipeServer();
            }
            thread_.join();
        }
        return std::chrono::steady_clock::now() - start;
    }

  private:
    std::atomic<bool> stop_{false};
    ipc::PipeServer server_;
    std::thread thread_;
};

// Sends a ping over the service socket; the reply text or "" when none came.
std::string Ping(std::chrono::milliseconds wait = 5000ms) {
    // Retries every 50 ms until the deadline, because the server thread may not be listening yet.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    do {
        platform::PipeConnectError error;
        std::uint32_t code = 0;
        if (auto pipe = platform::ConnectServicePipe(1000, error, code)) {
            // Built with an explicit length of 8 because the bytes contain zeros that a plain
            // C-string constructor would stop at.
            const std::string request("\x01\0\0\0\0\0\0\0", 8);
            std::size_t moved = 0;
            std::array<std::byte, 6> reply{};
            if (pipe->WriteSome(std::as_bytes(std::span(request)), 1000, moved) ==
                    platform::IoStatus::kDone &&
                moved == 8) {
                std::size_t got = 0;
                // Reads until all 6 bytes arrive or a read fails; a short reply falls through to
                // another attempt.
                while (got < reply.size() && pipe->ReadSome(std::span(reply).subspan(got), 5000,
                                                            moved) == platform::IoStatus::kDone) {
                    got += moved;
                }
                if (got == reply.size()) {
                    return std::string(reinterpret_cast<const char*>(reply.data()), reply.size());
                }
            }
        }
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return "";
}

class PipeServerSocket : public ::testing::Test {
  protected:
    testing::TempMachine machine_;
    TunnelManager manager_{testing::FakeVpn::NeverComesUp(), testing::FakeProxy::Launches()};
};

TEST_F(PipeServerSocket, ServesAndNoticesTheStopFlag) {
    RunningServer server(manager_);
    EXPECT_EQ(Ping(), std::string("\x02\0\0\0OK", 6));
    EXPECT_LT(server.Stop(), 2s);  // idle: noticed within one 400 ms slice
    platform::PipeConnectError error;
    std::uint32_t code = 0;
    // With a zero timeout, a failed connect reporting kNotRunning shows the stopped server no
    // longer listens.
    EXPECT_EQ(platform::ConnectServicePipe(0, error, code), nullptr);
    EXPECT_EQ(error, platform::PipeConnectError::kNotRunning);
}

TEST_F(PipeServerSocket, WakePipeServerEndsTheWaitAtOnce) {
    RunningServer server(manager_);
    ASSERT_FALSE(Ping().empty());
    EXPECT_LT(server.Stop(true), 2s);
}

TEST_F(PipeServerSocket, SecondServerWaitsWhileTheNameIsHeld) {
    // Held in a unique_ptr so the first server can be stopped partway through the test.
    auto first = std::make_unique<RunningServer>(manager_);
    ASSERT_FALSE(Ping().empty());
    RunningServer second(manager_);
    // Gives the second server time to find the name taken and log it.
    std::this_thread::sleep_for(1200ms);
    const std::string log = testing::ReadFileOrEmpty(CurrentLogPath());
    EXPECT_THAT(log, HasSubstr(kSquatLine));
    // Stops and joins the first server; Ping's 5 s of retries give the second one time to take
    // over.
    first.reset();
    EXPECT_EQ(Ping(), std::string("\x02\0\0\0OK", 6));  // the second took over
}

TEST_F(PipeServerSocket, StaleSocketFileDoesNotBlock) {
    const std::string path = platform::host::ServicePipeSocketPath();
    // Binds a socket at the service path, then closes it without unlinking, so the socket file
    // stays behind.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies the terminator too; the path has to fit in sun_path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // a dead server's file stays behind

    RunningServer server(manager_);
    EXPECT_EQ(Ping(), std::string("\x02\0\0\0OK", 6));
    // The server must reuse the stale path without logging a failure.
    EXPECT_THAT(testing::ReadFileOrEmpty(CurrentLogPath()),
                ::testing::Not(HasSubstr("CreateNamedPipe failed")));
}

}  // namespace
}  // namespace tarnvel
