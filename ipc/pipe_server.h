#pragma once
// The pipe server: one thread, one pipe instance at a time, one request per
// connection. It checks the caller, reads the framed request, dispatches it,
// writes the framed reply and closes the connection.

#include <atomic>
#include <memory>

#include "ipc/owner_watchdog.h"
#include "ipc/reject_throttle.h"
#include "platform/pipe_server.h"

namespace tarnvel::ipc {

class PipeServer {
  public:
    PipeServer(ManagerAccess manager, std::unique_ptr<platform::PipeListener> listener);
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    // Serves until `stopFlag` is true (never when it is null), then gives the
    // pipe name up. The UI watchdog runs alongside and ends with it. Serves
    // once: a second call returns at once.
    void Run(std::atomic<bool>* stopFlag);

    // Serves one connected client and always closes the connection.
    void HandlePipeConnection(platform::PipeStream& pipe);

    [[nodiscard]] OwnerRecord& owner() { return owner_; }

  private:
    void Serve(std::atomic<bool>* stopFlag);
    void AfterRejection();

    ManagerAccess manager_;
    std::unique_ptr<platform::PipeListener> listener_;
    OwnerRecord owner_;
    RejectThrottle throttle_;
    UiWatchdog watchdog_;
};

// The pipe server thread's body with the process-wide tunnel manager and the
// real service pipe.
void RunPipeServer(std::atomic<bool>* stopFlag);

}  // namespace tarnvel::ipc
