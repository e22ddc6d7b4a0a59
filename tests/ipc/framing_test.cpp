// Framing and dispatch over a socket pair: the server's side of one
// connection, with the test process itself as the (accepted) caller.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "ipc/pipe_server.h"
#include "log/log_paths.h"
#include "tests/ipc/socket_client.h"
#include "tests/manager/fake_sessions.h"
#include "tests/support/temp_machine.h"

namespace tarnvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
using testing::FakeProxy;
using testing::FakeVpn;
using testing::ReadFileOrEmpty;
using testing::Request;
using testing::SocketPair;
using testing::Word;

// Each test gets a temporary machine for the log, a manager built from the fakes, and a PipeServer
// that serves connections one at a time through HandlePipeConnection.
class Framing : public ::testing::Test {
  protected:
    std::string Log() { return ReadFileOrEmpty(CurrentLogPath()); }

    // Serves one connection on its own thread while `client` talks.
    template <typename Client>
    void Serve(SocketPair& pair, Client client) {
        // The thread holds pair by reference; joining before returning keeps pair alive for as
        // long as the server uses it.
        std::thread server([&] { server_.HandlePipeConnection(pair.server()); });
        client();
        server.join();
    }

    // Sends raw bytes on a fresh socket pair and returns the reply, or nullopt when the server
    // closes without one.
    std::optional<std::string> Exchange(const std::string& bytes) {
        SocketPair pair;
        std::optional<std::string> reply;
        Serve(pair, [&] {
            pair.Send(bytes);
            reply = pair.ReadReply();
        });
        return reply;
    }

    testing::TempMachine machine_;
    TunnelManager manager_{FakeVpn::NeverComesUp(), FakeProxy::Launches()};
    // server_ is declared after manager_, so the manager its getter returns is already
    // constructed.
    ipc::PipeServer server_{[this]() -> TunnelManager& { return manager_; }, nullptr};
};

TEST_F(Framing, CommandsGetTheirRepliesAndLogLines) {
    struct Case {
        const char* name;
        std::uint32_t command;
        std::string payload;
        std::string reply;
        std::vector<std::string> logLines;
    };
    const std::string invalid =
        "ERR:Invalid VPN configuration. The server config could not be parsed.";
    // Codes are 1 ping, 2 start, 3 stop, 4 status; a start payload is a mode digit (0 VPN, 1
    // proxy), one separator byte and the configuration, as "0\n{...}" and "1x{}" show.
    const Case cases[] = {
        {"ping", 1, "", "OK", {"IPC server command 1 received", "IPC ping"}},
        {"status", 4, "", "OK running=0 tunnel=0 up=11 down=22", {}},
        {"unknown", 7, "ignored", "ERR:Unknown command.", {"IPC server command 7 received"}},
        {"empty start",
         2,
         "",
         "ERR:Missing VPN config.",
         {"IPC start (payload bytes=0)", "IPC start failed: missing config"}},
        {"one byte", 2, "0", invalid, {"IPC start (payload bytes=1)"}},
        {"not json",
         2,
         "0\nhello",
         invalid,
         {"IPC start failed: Invalid VPN configuration. The server config could not be parsed."}},
        {"vpn start",
         2,
         std::string("0\n[\0]", 5),
         "OK",
         {"IPC start (payload bytes=5)", "IPC start accepted"}},
        {"proxy start", 2, "1x{}", "OK", {"IPC start accepted"}},
        {"stop", 3, "", "OK", {"IPC server command 3 received", "IPC stop"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string logBefore = Log();
        EXPECT_EQ(Exchange(Request(c.command, c.payload)), c.reply);
        // Only the log text added during this exchange is checked.
        const std::string added = Log().substr(logBefore.size());
        for (const std::string& line : c.logLines) {
            EXPECT_THAT(added, HasSubstr(" " + line + "\r\n"));
        }
        // Status must add nothing at all to the log.
        if (c.command == 4) {
            EXPECT_EQ(added, "");
        }
    }
}

TEST_F(Framing, StatusReportsARunningSession) {
    // Status reports whichever session was started last, with the counters of that session's fake.
    ASSERT_EQ(Exchange(Request(2, "0\n{}")), "OK");
    EXPECT_EQ(Exchange(Request(4, "")), "OK running=1 tunnel=0 up=11 down=22");
    ASSERT_EQ(Exchange(Request(2, "1\n{}")), "OK");
    EXPECT_EQ(Exchange(Request(4, "")), "OK running=1 tunnel=1 up=33 down=44");
}

TEST_F(Framing, LengthLimitIsSixteenMebibytesInclusive) {
    // 0x1000000 = 16,777,216 bytes, exactly 16 MiB, is accepted; the request below has no payload
    // at all, so the server must refuse it from the length word alone.
    std::string largest(0x1000000, ' ');
    largest.replace(0, 3, "0\n{");
    EXPECT_EQ(Exchange(Request(2, largest)), "OK");

    const std::string logBefore = Log();
    EXPECT_EQ(Exchange(Word(2) + Word(0x1000001)), std::nullopt);
    const std::string added = Log().substr(logBefore.size());
    EXPECT_THAT(added, ::testing::EndsWith(" IPC server command 2 received\r\n"));
    // The first CRLF is the last two bytes, so exactly one line was added.
    EXPECT_EQ(added.find("\r\n"), added.size() - 2);  // that line and nothing else
}

TEST_F(Framing, PayloadSentInPiecesIsReassembled) {
    SocketPair pair;
    std::optional<std::string> reply;
    Serve(pair, [&] {
        const std::string request = Request(2, "0\n{\"outbounds\":[]}");
        // Five-byte pieces 20 ms apart split both the 8-byte header and the payload; the logged
        // count of 18 bytes shows the whole configuration arrived.
        for (std::size_t at = 0; at < request.size(); at += 5) {
            pair.Send(request.substr(at, 5));
            std::this_thread::sleep_for(20ms);
        }
        reply = pair.ReadReply();
    });
    EXPECT_EQ(reply, "OK");
    EXPECT_THAT(Log(), HasSubstr(" IPC start (payload bytes=18)\r\n"));
}

TEST_F(Framing, IncompleteRequestsAreClosedWithoutReply) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each case ends at a different point of the 4-byte command, the 4-byte length or the payload;
    // the huge length is over the limit.
    const Case cases[] = {
        {"nothing", ""},
        {"half a command", std::string("\x01\x00", 2)},
        {"command without length", Word(1)},
        {"half a length", Word(2) + std::string("\x05", 1)},
        {"payload cut short", Word(2) + Word(100) + "0\n{"},
        {"huge length", Word(2) + Word(0xFFFFFFFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        Serve(pair, [&] {
            pair.Send(c.bytes);
            pair.CloseClient();  // the client disconnects mid-request
        });
        // A ping after each broken request must still get OK, so no broken connection leaves the
        // server stuck.
        EXPECT_EQ(Exchange(Request(1, "")), "OK");  // the next client is served
    }
}

TEST_F(Framing, SilentClientIsClosedAfterTheCommandLimit) {
    SocketPair pair;
    std::optional<std::string> reply;
    const auto start = std::chrono::steady_clock::now();
    // The client sends nothing; the server gives up after its 1500 ms read limit, hence the 1400
    // ms lower bound and generous 10 s upper bound.
    Serve(pair, [&] { reply = pair.ReadReply(); });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply, std::nullopt);
    EXPECT_GE(elapsed, 1400ms);
    EXPECT_LT(elapsed, 10s);
    EXPECT_THAT(Log(), HasSubstr(" IPC: ReadExact timed out after 1500ms\r\n"));
}

TEST_F(Framing, RandomBytesNeverBreakTheServer) {
    // A fixed seed makes every round reproducible.
    std::mt19937 random(20240601);
    for (int round = 0; round < 200; ++round) {
        std::string bytes(random() % 64, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random());
        }
        // Keep lengths small so that no round waits for a payload that never
        // comes; the remaining rounds cover the command codes at random.
        if (bytes.size() >= 8) {
            // The length word at bytes 4..7 is set below size − 7, so it never exceeds the bytes
            // sent after the header: a 20-byte round claims 0 to 12.
            bytes.replace(4, 4, Word(static_cast<std::uint32_t>(random() % (bytes.size() - 7))));
        }
        SocketPair pair;
        Serve(pair, [&] {
            pair.Send(bytes);
            pair.CloseClient();
        });
    }
    // A final ping proves 200 rounds of garbage left the server working.
    EXPECT_EQ(Exchange(Request(1, "")), "OK");
}

}  // namespace
}  // namespace tarnvel
