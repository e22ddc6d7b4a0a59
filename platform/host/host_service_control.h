#pragma once
// The host's stand-in for the Windows service control manager.
//
// A process counts as started by the service control manager when the
// environment variable TARNVEL_WINSIM_SCM is "1" (the emulated machine's
// service starter sets it); otherwise the dispatcher fails with 1063 as on
// Windows. While the service runs, SIGTERM delivers SERVICE_CONTROL_STOP and
// SIGUSR1 SERVICE_CONTROL_PRESHUTDOWN. Every reported status is kept in
// memory and appended to <machine root>/scm/<service>.status, one line of
// "state controls exit waithint" each, so tests in and out of the process can
// read the sequence.

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/service_control.h"

namespace tarnvel::platform::host {

class HostServiceControl final : public ServiceControl {
  public:
    struct Options {
        bool startedByScm = false;  // otherwise RunDispatcher fails with 1063
        bool failHandlerRegistration = false;
        bool failStopEvent = false;
        bool deliverSignals = false;  // map SIGTERM / SIGUSR1 to controls
    };

    explicit HostServiceControl(Options options);

    std::uint32_t RunDispatcher(const std::string& serviceName,
                                ServiceMainFunction serviceMain) override;
    bool RegisterHandler(const std::string& serviceName, ControlHandler handler) override;
    void ReportStatus(const ServiceStatus& status) override;
    std::unique_ptr<StopEvent> CreateStopEvent(std::uint32_t& error) override;

    // Calls the registered handler as the service control manager would.
    // Returns false when no handler is registered.
    bool SendControl(std::uint32_t control);

    std::vector<ServiceStatus> ReportedStatuses() const;

    // Waits until a status with `state` has been reported.
    void WaitForState(std::uint32_t state) const;

  private:
    Options options_;
    std::string serviceName_;
    mutable std::mutex mutex_;
    mutable std::condition_variable reported_;
    ControlHandler handler_;
    std::vector<ServiceStatus> statuses_;
};

}  // namespace tarnvel::platform::host
