/*
 * Connects this process's single service to the Windows service control manager. RunDispatcher
 * stores the name and service procedure in the static Registration and blocks in
 * StartServiceCtrlDispatcherW, which calls ServiceMainThunk on its own thread. Control codes reach
 * the stored handler through ControlHandlerThunk. statusMutex guards the status handle shared
 * between RegisterHandler and ReportStatus, which may run on different threads. ReportStatus does
 * nothing until RegisterHandler has stored a handle.
 */
#include "platform/service_control.h"

#include <mutex>

#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

namespace tarnvel::platform {
namespace {

// The service control manager calls plain C functions without a context for
// the service procedure, so the one service of this process is kept here.
struct Registration {
    std::wstring name;
    ServiceControl::ServiceMainFunction serviceMain;
    ServiceControl::ControlHandler handler;
    SERVICE_STATUS_HANDLE statusHandle = nullptr;
    std::mutex statusMutex;
};

Registration& TheService() {
    // Function-local static, created on first use and shared by both thunks and
    // Win32ServiceControl.
    static Registration registration;
    return registration;
}

void WINAPI ServiceMainThunk(DWORD, LPWSTR*) {
    // The arguments from the service control manager are dropped; serviceMain takes none.
    TheService().serviceMain();
}

DWORD WINAPI ControlHandlerThunk(DWORD control, DWORD, LPVOID, LPVOID) {
    // Control codes that arrive with no handler stored are answered NO_ERROR.
    return TheService().handler ? TheService().handler(control) : NO_ERROR;
}

class EventStopEvent final : public StopEvent {
  public:
    explicit EventStopEvent(HANDLE event) : event_(event) {}
    // The event from CreateStopEvent is manual-reset, so once signalled it stays signalled and
    // every Wait returns.
    void Signal() override { SetEvent(event_.get()); }
    void Wait() override { WaitForSingleObject(event_.get(), INFINITE); }

  private:
    win32::UniqueHandle event_;
};

class Win32ServiceControl final : public ServiceControl {
  public:
    // StartServiceCtrlDispatcherW.
    std::uint32_t RunDispatcher(const std::string& serviceName,
                                ServiceMainFunction serviceMain) override {
        Registration& service = TheService();
        service.name = win32::Widen(serviceName);
        service.serviceMain = std::move(serviceMain);
        // The table ends with a null entry; the name points into the static Registration, so it
        // stays valid while the dispatcher runs.
        SERVICE_TABLE_ENTRYW table[] = {{service.name.data(), ServiceMainThunk},
                                        {nullptr, nullptr}};
        // Returns only once the service has stopped, or at once with an error when the process was
        // not started as a service.
        if (!StartServiceCtrlDispatcherW(table)) {
            return GetLastError();
        }
        return 0;
    }

    // RegisterServiceCtrlHandlerExW.
    bool RegisterHandler(const std::string& serviceName, ControlHandler handler) override {
        Registration& service = TheService();
        // Stored before registering, so a control that arrives right after registration already
        // finds it.
        service.handler = std::move(handler);
        std::wstring name = win32::Widen(serviceName);
        SERVICE_STATUS_HANDLE statusHandle =
            RegisterServiceCtrlHandlerExW(name.c_str(), ControlHandlerThunk, nullptr);
        std::lock_guard lock(service.statusMutex);
        service.statusHandle = statusHandle;
        return statusHandle != nullptr;
    }

    // SetServiceStatus.
    void ReportStatus(const ServiceStatus& status) override {
        Registration& service = TheService();
        std::lock_guard lock(service.statusMutex);
        // Reports made before a successful RegisterHandler are dropped.
        if (service.statusHandle == nullptr) {
            return;
        }
        SERVICE_STATUS record{};
        record.dwServiceType = kServiceWin32OwnProcess;
        record.dwCurrentState = status.currentState;
        record.dwControlsAccepted = status.controlsAccepted;
        record.dwWin32ExitCode = status.win32ExitCode;
        record.dwServiceSpecificExitCode = 0;
        // The checkpoint is always 0, so waitHint is the only progress the service control manager
        // sees.
        record.dwCheckPoint = 0;
        record.dwWaitHint = status.waitHint;
        SetServiceStatus(service.statusHandle, &record);
    }

    // CreateEventW(manual reset, not signalled, unnamed).
    std::unique_ptr<StopEvent> CreateStopEvent(std::uint32_t& error) override {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (event == nullptr) {
            error = GetLastError();
            return nullptr;
        }
        // error is set on both paths.
        error = 0;
        return std::make_unique<EventStopEvent>(event);
    }
};

}  // namespace

ServiceControl& SystemServiceControl() {
    static Win32ServiceControl control;
    return control;
}

}  // namespace tarnvel::platform
