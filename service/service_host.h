#pragma once
// The service's life: start-up order, status reports to the service control
// manager, the control handler, console mode and tear-down.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/service_control.h"
#include "service/service_hooks.h"

namespace tarnvel::service {

inline constexpr const char* kServiceName = "TarnvelTunnel";

// Exit code reported when the pipe server thread cannot be created
// (ERROR_SERVICE_NO_THREAD).
inline constexpr std::uint32_t kErrorServiceCannotStartPipeServer = 1054;

class ServiceHost {
  public:
    ServiceHost(platform::ServiceControl& control, ServiceHooks hooks);
    ~ServiceHost();
    ServiceHost(const ServiceHost&) = delete;
    ServiceHost& operator=(const ServiceHost&) = delete;

    // The service procedure: runs until a stop or pre-shutdown control has
    // been handled and everything is torn down.
    void ServiceMain();

    // Acts on SERVICE_CONTROL_STOP and SERVICE_CONTROL_PRESHUTDOWN; returns
    // NO_ERROR for every code.
    std::uint32_t ServiceControlHandler(std::uint32_t control);

    // The foreground run of "--console"; returns the process exit code.
    int RunConsoleMode();

    [[nodiscard]] bool stopRequested() const { return stopFlag_.load(); }

  private:
    void Report(std::uint32_t state, std::uint32_t controls, std::uint32_t waitHint,
                std::uint32_t exitCode = 0);
    bool StartPipeServerThread();
    void JoinPipeServerThread();

    platform::ServiceControl& control_;
    ServiceHooks hooks_;
    std::atomic<bool> stopFlag_{false};
    std::mutex stopEventMutex_;  // the handler may run while ServiceMain closes the event
    std::unique_ptr<platform::StopEvent> stopEvent_;
    std::thread pipeServerThread_;
};

// Process entry: "--console" (any letter case) as the first argument runs
// console mode; anything else hands the process to the service dispatcher.
// Returns the process exit code.
int RunServiceProcess(const std::vector<std::string>& arguments, platform::ServiceControl& control,
                      const ServiceHooks& hooks);

// RunServiceProcess with the real service control manager and hooks.
int ServiceProcessMain(const std::vector<std::string>& arguments);

}  // namespace tarnvel::service
