/*
 * Runs the tunnel service either under the service control manager or in console mode;
 * RunServiceProcess picks the mode. ServiceMain reports start, runs the hooks in start-up order,
 * serves the control pipe on its own thread until the stop event fires, then runs the tear-down
 * hooks and reports stopped. ServiceControlHandler shares stopFlag_, the wake hook and the stop
 * event with ServiceMain, and stopEventMutex_ guards the event because the handler may arrive
 * before it exists or after it is reset.
 */
#include "service/service_host.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "log/session_banner.h"
#include "log/tunnel_log.h"
#include "platform/console.h"

namespace tarnvel::service {
namespace {

namespace state = platform::service_state;
using platform::kAcceptStopAndPreshutdown;

constexpr std::uint32_t kStartWaitHintMs = 3000;
constexpr std::uint32_t kStopWaitHintMs = 45000;

template <typename Hook, typename... Args>
void CallHook(const Hook& hook, Args&&... args) {
    if (hook) {
        hook(std::forward<Args>(args)...);
    }
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // The four-iterator std::equal also compares lengths, so "--consoleX" does not match
    // "--console".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

ServiceHost::ServiceHost(platform::ServiceControl& control, ServiceHooks hooks)
    : control_(control), hooks_(std::move(hooks)) {}

ServiceHost::~ServiceHost() {
    // Joining here keeps the pipe thread, which captures this, from outliving the host.
    JoinPipeServerThread();
}

void ServiceHost::Report(std::uint32_t currentState, std::uint32_t controls, std::uint32_t waitHint,
                         std::uint32_t exitCode) {
    control_.ReportStatus({currentState, controls, exitCode, waitHint});
}

bool ServiceHost::StartPipeServerThread() {
    try {
        // The thread gets the address of stopFlag_ and runPipeServer returns once it is true;
        // std::thread throws system_error when no thread can be created, which becomes false here.
        pipeServerThread_ = std::thread([this] { CallHook(hooks_.runPipeServer, &stopFlag_); });
        return true;
    } catch (const std::system_error& error) {
        WriteTunnelLog("TarnvelTunnel: pipe server thread could not be started: " +
                       std::to_string(error.code().value()));
        return false;
    }
}

void ServiceHost::JoinPipeServerThread() {
    if (pipeServerThread_.joinable()) {
        pipeServerThread_.join();
    }
}

void ServiceHost::ServiceMain() {
    WriteTunnelLog("TarnvelTunnel service starting");
    WriteSessionBanner("tunnel_service");

    if (!control_.RegisterHandler(
            kServiceName, [this](std::uint32_t code) { return ServiceControlHandler(code); })) {
        // Without a registered handler no status can be reported, so the function returns without
        // reporting anything.
        return;
    }
    Report(state::kStartPending, 0, kStartWaitHintMs);

    std::uint32_t eventError = 0;
    auto stopEvent = control_.CreateStopEvent(eventError);
    if (!stopEvent) {
        // With no stop event the service reports stopped, with the creation error as exit code,
        // before any hook has run.
        Report(state::kStopped, kAcceptStopAndPreshutdown, 0, eventError);
        return;
    }
    {
        // Published under the lock because the control handler reads stopEvent_ from its own
        // thread.
        std::lock_guard lock(stopEventMutex_);
        stopEvent_ = std::move(stopEvent);
    }
    // Set to false before the pipe server starts, since the server returns as soon as it sees
    // true.
    stopFlag_.exchange(false);

    CallHook(hooks_.purgeOrphanAdapters);
    // A failed adapter setup is only logged; start-up continues.
    if (hooks_.ensurePersistentAdapter && !hooks_.ensurePersistentAdapter()) {
        WriteTunnelLog("TarnvelTunnel: persistent adapter setup failed (will retry on disconnect)");
    }
    CallHook(hooks_.startupRecovery);

    // Without a pipe server nobody can control the service: stop it and let
    // the service control manager see the failure.
    std::uint32_t exitCode = 0;
    if (StartPipeServerThread()) {
        Report(state::kRunning, kAcceptStopAndPreshutdown, 0);
        // Blocks until ServiceControlHandler signals a stop or preshutdown request.
        stopEvent_->Wait();
    } else {
        exitCode = kErrorServiceCannotStartPipeServer;
    }

    // Setting the flag and then waking the server lets runPipeServer see it and return; the join
    // waits until after the tunnel hooks have run.
    stopFlag_.exchange(true);
    CallHook(hooks_.wakePipeServer);
    WriteTunnelLog("TarnvelTunnel: stopping tunnel");
    Report(state::kStopPending, kAcceptStopAndPreshutdown, kStopWaitHintMs);
    CallHook(hooks_.stopTunnel);
    CallHook(hooks_.shutdownTunnel);
    JoinPipeServerThread();
    {
        std::lock_guard lock(stopEventMutex_);
        // Reset under the lock, so a late control request finds no event and only sets the flag.
        stopEvent_.reset();
    }
    WriteTunnelLog("TarnvelTunnel: stopped");
    // exitCode is 0 after a normal stop and the pipe server error code when the thread could not
    // start.
    Report(state::kStopped, kAcceptStopAndPreshutdown, 0, exitCode);
}

std::uint32_t ServiceHost::ServiceControlHandler(std::uint32_t control) {
    if (control == platform::service_control_code::kStop ||
        control == platform::service_control_code::kPreshutdown) {
        // Stop pending is reported at once, before the stop event is signaled.
        Report(state::kStopPending, kAcceptStopAndPreshutdown, kStopWaitHintMs);
        stopFlag_.exchange(true);
        CallHook(hooks_.wakePipeServer);
        std::lock_guard lock(stopEventMutex_);
        if (stopEvent_) {
            stopEvent_->Signal();
        }
    }
    // Returns 0 for every control code, handled or not.
    return 0;
}

int ServiceHost::RunConsoleMode() {
    WriteTunnelLog("TarnvelTunnel console mode");
    platform::WriteConsoleLine("Tarnvel tunnel service (console mode)");
    // Console mode skips the adapter purge and setup hooks and reports nothing to the service
    // control manager.
    CallHook(hooks_.startupRecovery);
    stopFlag_.exchange(false);
    if (!StartPipeServerThread()) {
        // On a thread failure the tunnel hooks still run before the exit code 1.
        CallHook(hooks_.stopTunnel);
        CallHook(hooks_.shutdownTunnel);
        return 1;
    }
    platform::WriteConsoleLine("Press Enter to stop...");
    // Blocks until one character is read from the console.
    platform::ReadConsoleCharacter();

    stopFlag_.exchange(true);
    CallHook(hooks_.wakePipeServer);
    // Here the pipe thread is joined before the tunnel hooks run, unlike in ServiceMain.
    JoinPipeServerThread();
    CallHook(hooks_.stopTunnel);
    CallHook(hooks_.shutdownTunnel);
    return 0;
}

int RunServiceProcess(const std::vector<std::string>& arguments, platform::ServiceControl& control,
                      const ServiceHooks& hooks) {
    ServiceHost host(control, hooks);
    if (!arguments.empty() && EqualsIgnoringCase(arguments.front(), "--console")) {
        return host.RunConsoleMode();
    }
    // RunDispatcher blocks while ServiceMain runs; a nonzero error is logged and returned as the
    // process exit code.
    std::uint32_t error = control.RunDispatcher(kServiceName, [&host] { host.ServiceMain(); });
    if (error != 0) {
        WriteTunnelLog("StartServiceCtrlDispatcher failed: " + std::to_string(error));
        return static_cast<int>(error);
    }
    return 0;
}

int ServiceProcessMain(const std::vector<std::string>& arguments) {
    return RunServiceProcess(arguments, platform::SystemServiceControl(), ProductionServiceHooks());
}

}  // namespace tarnvel::service
