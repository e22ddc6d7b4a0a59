// The service host in process, against the host's recording service control
// manager and hooks that record the order in which they are called.
#include "service/service_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "log/log_paths.h"
#include "platform/host/host_service_control.h"
#include "tests/support/temp_machine.h"

namespace tarnvel::service {
namespace {

using platform::ServiceStatus;
using platform::host::HostServiceControl;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ReadFileOrEmpty;
using testing::TempMachine;
namespace state = platform::service_state;
namespace control_code = platform::service_control_code;

// Gives every ServiceHooks callback a name it appends to a shared list under a mutex, because the
// pipe server hook runs on a thread of its own.
class CallRecorder {
  public:
    // adapterReady is what ensurePersistentAdapter returns; false drives the setup-failure test
    // below.
    ServiceHooks Hooks(bool adapterReady = true) {
        ServiceHooks hooks;
        hooks.purgeOrphanAdapters = [this] { Record("purge"); };
        hooks.ensurePersistentAdapter = [this, adapterReady] {
            Record("ensure");
            return adapterReady;
        };
        hooks.startupRecovery = [this] { Record("recovery"); };
        // Polls the stop flag every 5 ms and returns only once it is set, so the service's stop
        // path must set it or the test hangs.
        hooks.runPipeServer = [this](std::atomic<bool>* stop) {
            Record("pipe-start");
            while (!stop->load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            Record("pipe-end");
        };
        hooks.wakePipeServer = [this] { Record("wake"); };
        hooks.stopTunnel = [this] { Record("manager-stop"); };
        hooks.shutdownTunnel = [this] { Record("manager-shutdown"); };
        return hooks;
    }
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex_);
        // Returns a copy under the lock, so callers can inspect it while hooks keep recording.
        return calls_;
    }

  private:
    void Record(const std::string& call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Only with startedByScm does RunServiceProcess get past the dispatcher; default options give the
// 1063 failure tested below.
HostServiceControl::Options StartedByScm() {
    HostServiceControl::Options options;
    options.startedByScm = true;
    return options;
}

// Log lines without their timestamps.
std::vector<std::string> LogTexts() {
    std::vector<std::string> texts;
    const std::string content = ReadFileOrEmpty(CurrentLogPath());
    size_t start = 0;
    // Only CRLF-ended lines are taken; any text after the last CRLF is dropped. Each line is
    // assumed to start with a 20-character timestamp.
    for (size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2) {
        texts.push_back(content.substr(start + 20, end - start - 20));
    }
    return texts;
}

TEST(ServiceHost, StopAndPreshutdownRunTheSameStartAndTearDown) {
    // Stop and pre-shutdown must give identical statuses, calls and log lines.
    for (std::uint32_t control : {control_code::kStop, control_code::kPreshutdown}) {
        TempMachine machine;
        HostServiceControl scm(StartedByScm());
        CallRecorder recorder;
        int exitCode = -1;
        // RunServiceProcess blocks until the service stops, so it runs on its own thread, and the
        // control is sent only after Running is reported.
        std::thread service([&] { exitCode = RunServiceProcess({}, scm, recorder.Hooks()); });
        scm.WaitForState(state::kRunning);
        EXPECT_EQ(scm.SendControl(control), true);
        service.join();

        EXPECT_EQ(exitCode, 0);
        EXPECT_THAT(scm.ReportedStatuses(),
                    ElementsAre(ServiceStatus{state::kStartPending, 0, 0, 3000},
                                ServiceStatus{state::kRunning, 0x101, 0, 0},
                                ServiceStatus{state::kStopPending, 0x101, 0, 45000},
                                ServiceStatus{state::kStopPending, 0x101, 0, 45000},
                                ServiceStatus{state::kStopped, 0x101, 0, 0}));
        const auto calls = recorder.Calls();
        // Needs at least purge, ensure, recovery and one more call before the slices and searches
        // below.
        ASSERT_GE(calls.size(), 4u);
        // The pipe server thread may record its start after the stop's wake-up.
        EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 3),
                    ElementsAre("purge", "ensure", "recovery"));
        EXPECT_NE(std::find(calls.begin(), calls.end(), "pipe-start"), calls.end());
        // The manager stops before the pipe server is joined.
        auto position = [&](const std::string& name) {
            return std::find(calls.begin(), calls.end(), name) - calls.begin();
        };
        EXPECT_LT(position("manager-stop"), position("manager-shutdown"));
        // Exactly two wake calls for a single stop control.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "wake"), 2);

        const auto log = LogTexts();
        // Exactly five lines, so any extra message during start or stop fails.
        ASSERT_EQ(log.size(), 5u);
        EXPECT_EQ(log[0], "TarnvelTunnel service starting");
        EXPECT_THAT(log[1], HasSubstr("=== session banner role=tunnel_service"));
        EXPECT_THAT(log[2], HasSubstr("Support: if something fails"));
        EXPECT_EQ(log[3], "TarnvelTunnel: stopping tunnel");
        EXPECT_EQ(log[4], "TarnvelTunnel: stopped");
    }
}

TEST(ServiceHost, OtherControlsAreAnsweredAndIgnored) {
    TempMachine machine;
    HostServiceControl scm(StartedByScm());
    CallRecorder recorder;
    // The host is built directly, so its handler can be called without starting the service.
    ServiceHost host(scm, recorder.Hooks());
    // Interrogate, shutdown and the arbitrary codes 2 and 255 all return 0, set no stop and report
    // no status; only kStop sets stopRequested.
    for (std::uint32_t control : {control_code::kInterrogate, control_code::kShutdown, 2u, 255u}) {
        EXPECT_EQ(host.ServiceControlHandler(control), 0u);
    }
    EXPECT_FALSE(host.stopRequested());
    EXPECT_TRUE(scm.ReportedStatuses().empty());
    EXPECT_EQ(host.ServiceControlHandler(control_code::kStop), 0u);
    EXPECT_TRUE(host.stopRequested());
}

TEST(ServiceHost, DispatcherFailureLogsAndReturnsTheError) {
    TempMachine machine;
    HostServiceControl scm(HostServiceControl::Options{});
    CallRecorder recorder;
    // Without startedByScm the dispatcher fails; the code is returned and logged, and no hook
    // runs.
    EXPECT_EQ(RunServiceProcess({"--service"}, scm, recorder.Hooks()), 1063);
    EXPECT_THAT(LogTexts(), ElementsAre("StartServiceCtrlDispatcher failed: 1063"));
    EXPECT_TRUE(recorder.Calls().empty());
}

TEST(ServiceHost, HandlerRegistrationFailureReportsNothing) {
    TempMachine machine;
    auto options = StartedByScm();
    options.failHandlerRegistration = true;
    HostServiceControl scm(options);
    CallRecorder recorder;
    // A failed handler registration still exits 0, reports no status and runs no hook.
    EXPECT_EQ(RunServiceProcess({}, scm, recorder.Hooks()), 0);
    EXPECT_TRUE(scm.ReportedStatuses().empty());
    EXPECT_TRUE(recorder.Calls().empty());
}

TEST(ServiceHost, StopEventFailureReportsStoppedWithTheError) {
    TempMachine machine;
    auto options = StartedByScm();
    options.failStopEvent = true;
    HostServiceControl scm(options);
    CallRecorder recorder;
    EXPECT_EQ(RunServiceProcess({}, scm, recorder.Hooks()), 0);
    // A failed stop event goes from start-pending straight to stopped with error 8, before any
    // hook runs.
    EXPECT_THAT(scm.ReportedStatuses(), ElementsAre(ServiceStatus{state::kStartPending, 0, 0, 3000},
                                                    ServiceStatus{state::kStopped, 0x101, 8, 0}));
    EXPECT_TRUE(recorder.Calls().empty());
}

TEST(ServiceHost, FailedAdapterSetupIsLoggedOnceAndTheServiceRuns) {
    TempMachine machine;
    HostServiceControl scm(StartedByScm());
    CallRecorder recorder;
    // ensurePersistentAdapter returns false, yet the service still reaches Running and stops
    // normally.
    std::thread service([&] { RunServiceProcess({}, scm, recorder.Hooks(false)); });
    scm.WaitForState(state::kRunning);
    scm.SendControl(control_code::kStop);
    service.join();
    const auto log = LogTexts();
    EXPECT_EQ(
        std::count(log.begin(), log.end(),
                   "TarnvelTunnel: persistent adapter setup failed (will retry on disconnect)"),
        1);
    // The last report is Stopped, whatever came before it.
    EXPECT_EQ(scm.ReportedStatuses().back().currentState, state::kStopped);
}

}  // namespace
}  // namespace tarnvel::service
