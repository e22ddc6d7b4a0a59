/*
 * Emulates the Windows service control manager inside one process. RunDispatcher runs the
 * service's main function on the calling thread, and RegisterHandler stores the control handler.
 * SendControl, called from tests or from the signal reader thread, invokes that handler.
 * ReportStatus keeps each status in memory, appends it to a per-service file and wakes
 * WaitForState. mutex_ guards the name, the handler and the status list. SystemServiceControl
 * builds a single process-wide instance from the environment.
 */
#include "platform/host/host_service_control.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/host/machine_root.h"

namespace tarnvel::platform::host {
namespace {

// Windows error codes returned as they are: the first by RunDispatcher outside the manager, the
// second when stop-event creation is made to fail.
constexpr std::uint32_t kErrorFailedServiceControllerConnect = 1063;
constexpr std::uint32_t kErrorNotEnoughMemory = 8;

// One-shot event with no reset: after Signal, every Wait returns at once.
class ConditionStopEvent final : public StopEvent {
  public:
    void Signal() override {
        std::lock_guard lock(mutex_);
        signalled_ = true;
        changed_.notify_all();
    }
    void Wait() override {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wakeups and a Signal that came before Wait.
        changed_.wait(lock, [this] { return signalled_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_ = false;
};

}  // namespace

HostServiceControl::HostServiceControl(Options options) : options_(options) {}

std::uint32_t HostServiceControl::RunDispatcher(const std::string& serviceName,
                                                ServiceMainFunction serviceMain) {
    if (!options_.startedByScm) {
        return kErrorFailedServiceControllerConnect;
    }
    serviceName_ = serviceName;
    // Without signal delivery the service main runs directly, and the dispatcher returns 0 when it
    // ends.
    if (!options_.deliverSignals) {
        serviceMain();
        return 0;
    }

    // Controls arrive as signals, read synchronously by one thread, so no
    // handler code ever runs in signal context.
    sigset_t controls;
    sigemptyset(&controls);
    sigaddset(&controls, SIGTERM);
    sigaddset(&controls, SIGUSR1);
    // The signals are blocked before the reader thread starts, so that thread inherits the mask
    // and can collect them with sigtimedwait.
    pthread_sigmask(SIG_BLOCK, &controls, nullptr);

    std::atomic<bool> finished{false};
    std::thread signalReader([&] {
        // The 100 ms timeout lets the reader notice finished and exit within about 100 ms of the
        // service main returning.
        const timespec slice{0, 100'000'000};
        while (!finished.load()) {
            int signal = sigtimedwait(&controls, nullptr, &slice);
            if (signal == SIGTERM) {
                SendControl(service_control_code::kStop);
            } else if (signal == SIGUSR1) {
                SendControl(service_control_code::kPreshutdown);
            }
        }
    });
    serviceMain();
    finished.store(true);
    signalReader.join();
    return 0;
}

bool HostServiceControl::RegisterHandler(const std::string& serviceName, ControlHandler handler) {
    if (options_.failHandlerRegistration) {
        return false;
    }
    std::lock_guard lock(mutex_);
    serviceName_ = serviceName;
    handler_ = std::move(handler);
    return true;
}

void HostServiceControl::ReportStatus(const ServiceStatus& status) {
    std::lock_guard lock(mutex_);
    statuses_.push_back(status);
    // The file is reopened in append mode for each report. MachinePath creates the scm folder, and
    // the name is the one most recently stored.
    std::ofstream record(MachinePath("scm/" + serviceName_ + ".status"), std::ios::app);
    record << status.currentState << ' ' << status.controlsAccepted << ' ' << status.win32ExitCode
           << ' ' << status.waitHint << '\n';
    reported_.notify_all();
}

std::unique_ptr<StopEvent> HostServiceControl::CreateStopEvent(std::uint32_t& error) {
    if (options_.failStopEvent) {
        error = kErrorNotEnoughMemory;
        return nullptr;
    }
    error = 0;
    return std::make_unique<ConditionStopEvent>();
}

bool HostServiceControl::SendControl(std::uint32_t control) {
    ControlHandler handler;
    {
        std::lock_guard lock(mutex_);
        // The handler is copied under the lock and called outside it, so a handler that calls
        // ReportStatus does not deadlock on mutex_.
        handler = handler_;
    }
    if (!handler) {
        return false;
    }
    handler(control);
    return true;
}

std::vector<ServiceStatus> HostServiceControl::ReportedStatuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
}

void HostServiceControl::WaitForState(std::uint32_t state) const {
    std::unique_lock lock(mutex_);
    // The whole history is searched, so a state reported earlier satisfies the wait at once.
    reported_.wait(lock, [&] {
        for (const auto& status : statuses_) {
            if (status.currentState == state) {
                return true;
            }
        }
        return false;
    });
}

}  // namespace tarnvel::platform::host

namespace tarnvel::platform {

ServiceControl& SystemServiceControl() {
    // A function-local static, built once on first use; only the exact value "1" counts as started
    // by the manager.
    static host::HostServiceControl control([] {
        host::HostServiceControl::Options options;
        const char* scm = std::getenv("TARNVEL_WINSIM_SCM");
        options.startedByScm = scm != nullptr && std::string(scm) == "1";
        options.deliverSignals = true;
        return options;
    }());
    return control;
}

}  // namespace tarnvel::platform
