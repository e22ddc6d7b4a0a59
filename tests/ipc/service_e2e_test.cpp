// The real service in console mode, driven through its real socket by
// tarnvelctl and by a raw-bytes client, both as real processes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "log/log_paths.h"
#include "tests/support/temp_machine.h"
#include "tests/support/test_process.h"

namespace tarnvel {
namespace {

namespace fs = std::filesystem;
using testing::BinaryPath;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ReadFileOrEmpty;
using testing::TempMachine;
using testing::TestProcess;
using namespace std::chrono_literals;

// A folder that is removed with everything in it when the test ends.
class ScratchFolder {
  public:
    explicit ScratchFolder(const fs::path& parent) {
        std::string pattern = (parent / "c-scratch-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Places `program` here (a hard link, or a copy across file systems).
    std::string Place(const std::string& program) const {
        const fs::path target = path_ / fs::path(program).filename();
        std::error_code error;
        fs::create_hard_link(program, target, error);
        if (error) {
            fs::copy_file(program, target, error);
        }
        return target.string();
    }
    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// The service in console mode from `program`, stopped with Enter at the end.
class ConsoleService {
  public:
    explicit ConsoleService(const std::string& program) : process_(program, {"--console"}) {
        ready_ = process_.WaitForStdout("Press Enter to stop...", 20s);
    }
    ~ConsoleService() {
        process_.WriteStdin("\n");
        process_.Wait(30s);
    }
    [[nodiscard]] bool ready() const { return ready_; }

  private:
    TestProcess process_;
    bool ready_ = false;
};

struct Finished {
    std::optional<int> exitCode;
    std::string out;
    std::string err;
    std::chrono::steady_clock::duration took;
};

Finished RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
    const auto start = std::chrono::steady_clock::now();
    TestProcess process(program, arguments);
    Finished run;
    run.exitCode = process.Wait(60s);
    run.took = std::chrono::steady_clock::now() - start;
    run.out = process.Stdout();
    run.err = process.Stderr();
    return run;
}

std::string Log() {
    return ReadFileOrEmpty(CurrentLogPath());
}

// Raw frames, sent by a client placed in the install folder of a service
// copy, so that it passes the caller check.
class RawFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(install_.path().empty());
        service_ =
            std::make_unique<ConsoleService>(install_.Place(BinaryPath("tarnvel_tunnel_service")));
        ASSERT_TRUE(service_->ready());
        client_ = install_.Place(TARNVEL_RAW_CLIENT);
        // The first status creates the tunnel manager, whose VPN session logs
        // its adapter preparation; later requests then log only their own lines.
        ASSERT_EQ(Raw({"word:4", "word:0", "read"}).out.rfind("reply:OK running=", 0), 0u);
    }
    void TearDown() override { service_.reset(); }

    Finished Raw(const std::vector<std::string>& steps) { return RunProgram(client_, steps); }

    TempMachine machine_;
    ScratchFolder install_{fs::path(TARNVEL_RAW_CLIENT).parent_path()};
    std::unique_ptr<ConsoleService> service_;
    std::string client_;
};

TEST_F(RawFrames, CommandsAndTheirReplies) {
    struct Case {
        std::vector<std::string> steps;
        std::string reply;
        std::string logLine;  // empty: the request adds no line at all
    };
    const std::string invalid =
        "reply:ERR:Invalid VPN configuration. The server config could not be parsed.\n";
    const Case cases[] = {
        {{"word:1", "word:0", "read"}, "reply:OK\n", "IPC ping"},
        {{"word:4", "word:0", "read"}, "reply:OK running=0 tunnel=0 up=0 down=0\n", ""},
        {{"word:7", "word:0", "read"},
         "reply:ERR:Unknown command.\n",
         "IPC server command 7 received"},
        {{"word:2", "word:0", "read"},
         "reply:ERR:Missing VPN config.\n",
         "IPC start failed: missing config"},
        {{"word:2", "word:1", "text:0", "read"}, invalid, "IPC start (payload bytes=1)"},
        {{"word:2", "word:7", "text:0\nhello", "read"}, invalid, "IPC start (payload bytes=7)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const std::string before = Log();
        const Finished run = Raw(c.steps);
        EXPECT_EQ(run.out, c.reply);
        const std::string added = Log().substr(before.size());
        if (c.logLine.empty()) {
            EXPECT_EQ(added, "");
        } else {
            EXPECT_THAT(added, HasSubstr(" " + c.logLine + "\r\n"));
        }
    }
}

TEST_F(RawFrames, LengthLimitPiecesAndSilence) {
    // A whole, well-formed start reaches the VPN session, which here finds no
    // Xray installed: its refusal proves the payload arrived complete.
    const std::string noXray = "reply:ERR:xray.exe not found.";
    EXPECT_THAT(Raw({"word:2", "word:16777216", "text:0\n{", "fill:16777213", "read"}).out,
                ::testing::StartsWith(noXray));

    std::string before = Log();
    EXPECT_EQ(Raw({"word:2", "word:16777217", "read"}).out, "closed\n");
    EXPECT_THAT(Log().substr(before.size()),
                ::testing::MatchesRegex("[0-9: -]+ IPC server command 2 received\r\n"));

    EXPECT_THAT(Raw({"word:2", "word:9", "text:0\n", "sleep:300", "text:{\"a\"", "sleep:300",
                     "text::1}", "read"})
                    .out,
                ::testing::StartsWith(noXray));

    before = Log();
    const Finished silent = Raw({"read"});
    EXPECT_EQ(silent.out, "closed\n");
    EXPECT_GE(silent.took, 1400ms);
    EXPECT_THAT(Log().substr(before.size()),
                HasSubstr(" IPC: ReadExact timed out after 1500ms\r\n"));

    // A client that leaves mid-payload does not stop the next one.
    Raw({"word:2", "word:100", "text:0\n{", "close"});
    EXPECT_EQ(Raw({"word:1", "word:0", "read"}).out, "reply:OK\n");
}

// The service and tarnvelctl as built, in the bin folder.
class Callers : public ::testing::Test {
  protected:
    TempMachine machine_;
    std::string tarnvelctl_ = BinaryPath("tarnvelctl");
};

TEST_F(Callers, NotRunningServiceIsReportedClearly) {
    const Finished run = RunProgram(tarnvelctl_, {"ping"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_THAT(run.err, HasSubstr("the Tarnvel tunnel service is not running"));
}

TEST_F(Callers, OnlyTheInstallFolderIsServed) {
    ConsoleService service(BinaryPath("tarnvel_tunnel_service"));
    ASSERT_TRUE(service.ready());
    const Finished served = RunProgram(tarnvelctl_, {"ping"});
    EXPECT_EQ(served.exitCode, 0);
    EXPECT_EQ(served.out, "OK\n");

    ScratchFolder subfolder{fs::path(tarnvelctl_).parent_path()};
    ScratchFolder elsewhere{machine_.root()};
    for (const ScratchFolder* folder : {&subfolder, &elsewhere}) {
        const std::string before = Log();
        const Finished rejected = RunProgram(folder->Place(tarnvelctl_), {"ping"});
        EXPECT_EQ(rejected.exitCode, 4);
        EXPECT_THAT(rejected.err, HasSubstr("installation folder"));
        EXPECT_THAT(Log().substr(before.size()),
                    HasSubstr(" IPC reject: caller outside install directory\r\n"));
    }
}

TEST_F(Callers, TunnelOfAnExitedOwnerIsStoppedByTheWatchdog) {
    // An installation with the Xray stand-in next to the service, so that a
    // proxy session really runs until somebody stops it.
    ScratchFolder install{fs::path(TARNVEL_RAW_CLIENT).parent_path()};
    ASSERT_FALSE(install.path().empty());
    ConsoleService service(install.Place(BinaryPath("tarnvel_tunnel_service")));
    ASSERT_TRUE(service.ready());
    const std::string ctl = install.Place(tarnvelctl_);
    fs::copy_file(TARNVEL_XRAY_STANDIN, install.path() / "xray.exe");
    const std::string config = machine_.Path("config.json");
    std::ofstream(config) << R"({"inbounds":[{"tag":"in_proxy","listen":"127.0.0.1","port":0,)"
                          << R"("protocol":"socks"}],"outbounds":[{"protocol":"freedom"}]})";

    // tarnvelctl owns the session it started and exits right after the reply.
    ASSERT_EQ(RunProgram(ctl, {"start", "--proxy", config}).exitCode, 0);
    const auto exited = std::chrono::steady_clock::now();
    std::string status;
    do {
        std::this_thread::sleep_for(100ms);
        status = RunProgram(ctl, {"--json", "status"}).out;
    } while (status.find("\"running\":true") != std::string::npos &&
             std::chrono::steady_clock::now() - exited < 10s);
    EXPECT_THAT(status, HasSubstr("\"running\":false"));
    EXPECT_LT(std::chrono::steady_clock::now() - exited, 3s);
    EXPECT_THAT(Log(), HasSubstr(" UI process exited while tunnel up \xE2\x80\x94 stopping "
                                 "orphaned tunnel\r\n"));

    // An owner that stays (--hold, as the UI does) keeps its session; after
    // an explicit stop nothing is left to do.
    TestProcess holder(ctl, {"start", "--proxy", "--hold", config});
    ASSERT_TRUE(holder.WaitForStdout("OK", 30s));
    std::this_thread::sleep_for(2500ms);
    EXPECT_THAT(RunProgram(ctl, {"--json", "status"}).out, HasSubstr("\"running\":true"));
    ASSERT_EQ(RunProgram(ctl, {"stop"}).exitCode, 0);
    holder.CloseStdin();
    EXPECT_EQ(holder.Wait(10s), 0);
}

}  // namespace
}  // namespace tarnvel
