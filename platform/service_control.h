#pragma once
// The Windows service control manager as the service host sees it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarnvel::platform {

namespace service_state {
inline constexpr std::uint32_t kStopped = 1;
inline constexpr std::uint32_t kStartPending = 2;
inline constexpr std::uint32_t kStopPending = 3;
inline constexpr std::uint32_t kRunning = 4;
}  // namespace service_state

namespace service_control_code {
inline constexpr std::uint32_t kStop = 1;
inline constexpr std::uint32_t kInterrogate = 4;
inline constexpr std::uint32_t kShutdown = 5;
inline constexpr std::uint32_t kPreshutdown = 15;
}  // namespace service_control_code

inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kAcceptStopAndPreshutdown = 0x101;

// The fields of SERVICE_STATUS that the service sets; the service type is
// always SERVICE_WIN32_OWN_PROCESS and the check point always 0.
struct ServiceStatus {
    std::uint32_t currentState = 0;
    std::uint32_t controlsAccepted = 0;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t waitHint = 0;

    bool operator==(const ServiceStatus&) const = default;
};

// A manual-reset, initially non-signalled, unnamed event.
class StopEvent {
  public:
    virtual ~StopEvent() = default;
    virtual void Signal() = 0;
    virtual void Wait() = 0;  // without a time limit
};

class ServiceControl {
  public:
    using ServiceMainFunction = std::function<void()>;
    using ControlHandler = std::function<std::uint32_t(std::uint32_t control)>;

    virtual ~ServiceControl() = default;

    // StartServiceCtrlDispatcherW with one service table entry. Blocks until
    // the service has stopped; returns 0, or the Win32 error when the process
    // was not started by the service control manager (1063).
    virtual std::uint32_t RunDispatcher(const std::string& serviceName,
                                        ServiceMainFunction serviceMain) = 0;

    // RegisterServiceCtrlHandlerExW. False when registration fails.
    virtual bool RegisterHandler(const std::string& serviceName, ControlHandler handler) = 0;

    // SetServiceStatus with the registered status handle.
    virtual void ReportStatus(const ServiceStatus& status) = 0;

    // CreateEventW(manual reset, not signalled, no name). Null with `error`
    // set to the Win32 error when it fails.
    virtual std::unique_ptr<StopEvent> CreateStopEvent(std::uint32_t& error) = 0;
};

// The real service control manager of this platform.
ServiceControl& SystemServiceControl();

}  // namespace tarnvel::platform
