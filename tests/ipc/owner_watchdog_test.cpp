// The owner record and the UI watchdog, with process fakes and with a real
// child process.
#include "ipc/owner_watchdog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "log/log_paths.h"
#include "tests/manager/fake_sessions.h"
#include "tests/support/temp_machine.h"
#include "tests/support/test_process.h"

namespace tarnvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
using testing::FakeProxy;
using testing::FakeVpn;

// The line the watchdog logs when it stops a tunnel whose owner has exited; the tests match it
// together with its CRLF ending.
constexpr const char* kOrphanLine =
    " UI process exited while tunnel up \xE2\x80\x94 stopping orphaned tunnel\r\n";

// A process whose exit the test decides; duplicates share that fate.
class FakeProcess final : public platform::CallerProcess {
  public:
    // `exited` is shared with the test, which flips it to decide when the process is gone;
    // `duplicable` false makes Duplicate fail with nullptr.
    explicit FakeProcess(std::shared_ptr<std::atomic<bool>> exited, bool duplicable = true)
        : exited_(std::move(exited)), duplicable_(duplicable) {}
    // The exit-code out parameter is left untouched; only the shared flag decides the state.
    State Poll(std::uint32_t&) const override {
        return exited_->load() ? State::kExited : State::kRunning;
    }
    bool QueryImagePath(std::string&) const override { return false; }
    bool QueryUserSid(std::string&) const override { return false; }
    // A duplicate gets the same flag, so one store marks the original and every copy exited;
    // duplicates are always duplicable again.
    std::unique_ptr<CallerProcess> Duplicate() const override {
        return duplicable_ ? std::make_unique<FakeProcess>(exited_) : nullptr;
    }

  private:
    std::shared_ptr<std::atomic<bool>> exited_;
    bool duplicable_;
};

class Watchdog : public ::testing::Test {
  protected:
    std::string Log() { return testing::ReadFileOrEmpty(CurrentLogPath()); }

    testing::TempMachine machine_;
    TunnelManager manager_{FakeVpn::NeverComesUp(), FakeProxy::Launches()};
    ipc::OwnerRecord owner_;
    // Refers to owner_ and manager_, so both must stay declared above it to be constructed first.
    ipc::UiWatchdog watchdog_{owner_, [this]() -> TunnelManager& { return manager_; }};
    std::shared_ptr<std::atomic<bool>> firstExited_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> secondExited_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(Watchdog, OwnerExitWhileRunningStopsTheTunnel) {
    ASSERT_TRUE(manager_.Start("{}", false));
    FakeProcess ui(firstExited_);
    owner_.Register(&ui, "S-1-5-21-1");
    // The owner is still alive, so this check must leave the tunnel alone.
    watchdog_.Check();
    EXPECT_TRUE(manager_.IsRunning());
    firstExited_->store(true);
    // Now the owner has exited while the tunnel is up: Check stops the tunnel, clears the record
    // and logs the orphan line.
    watchdog_.Check();
    EXPECT_FALSE(manager_.IsRunning());
    EXPECT_FALSE(owner_.HasOwner());
    EXPECT_THAT(Log(), HasSubstr(kOrphanLine));
}

TEST_F(Watchdog, NothingToDoWithoutARunningTunnelOrOwner) {
    FakeProcess ui(firstExited_);
    owner_.Register(&ui, "");
    firstExited_->store(true);
    watchdog_.Check();  // exited while idle: record cleared, nothing logged
    EXPECT_FALSE(owner_.HasOwner());

    ASSERT_TRUE(manager_.Start("{}", false));
    owner_.Register(&ui, "");
    owner_.Clear();  // a stop command cleared the owner
    // With no owner on record, Check does nothing, even though a tunnel is running.
    watchdog_.Check();
    EXPECT_TRUE(manager_.IsRunning());
    EXPECT_THAT(Log(), Not(HasSubstr("orphaned")));
}

TEST_F(Watchdog, ASecondOwnerReplacesTheFirst) {
    ASSERT_TRUE(manager_.Start("{}", false));
    FakeProcess first(firstExited_);
    FakeProcess second(secondExited_);
    owner_.Register(&first, "");
    owner_.Register(&second, "");
    // Each successful Register bumps the generation, so two registrations give 2.
    EXPECT_EQ(owner_.generation(), 2u);
    firstExited_->store(true);
    // The record now holds the second process, so the first one's exit is ignored.
    watchdog_.Check();
    EXPECT_TRUE(manager_.IsRunning());
    secondExited_->store(true);
    watchdog_.Check();
    EXPECT_FALSE(manager_.IsRunning());
}

TEST_F(Watchdog, FailedDuplicateLeavesNoOwner) {
    // Its Duplicate returns nullptr, so Register keeps nothing: there is no owner, the generation
    // stays 0 and the failure is logged.
    FakeProcess ui(firstExited_, false);
    owner_.Register(&ui, "");
    EXPECT_FALSE(owner_.HasOwner());
    EXPECT_EQ(owner_.generation(), 0u);
    EXPECT_THAT(Log(), HasSubstr(" IPC owner: DuplicateHandle failed\r\n"));
}

TEST_F(Watchdog, KilledRealProcessIsNoticedWithinAboutASecond) {
    // A real child that would live for 30 s unless killed.
    testing::TestProcess ui("/bin/sleep", {"30"});
    std::uint32_t error = 0;
    auto process = platform::OpenCallerProcess(static_cast<std::uint32_t>(ui.pid()), error);
    ASSERT_NE(process, nullptr) << error;
    ASSERT_TRUE(manager_.Start("{}", false));
    owner_.Register(process.get(), "");
    std::atomic<bool> stop{false};
    // From here the watchdog checks on its own until the stop flag is set; no manual Check calls
    // are made.
    ASSERT_TRUE(watchdog_.Start(&stop));

    ui.Kill(SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    // Polls every 20 ms for up to 10 s, but the test then requires under 2500 ms, so the watchdog
    // period must be well below that.
    while (manager_.IsRunning() && std::chrono::steady_clock::now() - killed < 10s) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(manager_.IsRunning());
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 2500ms);
    EXPECT_THAT(Log(), HasSubstr(kOrphanLine));
    // The flag is set before Stop so the watchdog loop can end.
    stop.store(true);
    watchdog_.Stop();
}

}  // namespace
}  // namespace tarnvel
