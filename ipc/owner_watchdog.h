#pragma once
// The owner of the running tunnel (the UI process that last started one
// successfully) and the watchdog that stops the tunnel when that process
// exits, so that a crashed or killed UI does not leave the machine tunnelled.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "manager/tunnel_manager.h"
#include "platform/caller_process.h"

namespace tarnvel::ipc {

using ManagerAccess = std::function<TunnelManager&()>;

class OwnerRecord {
  public:
    // RegisterOwner: replaces the record with a duplicate of `process` (none
    // when null). A failed duplicate is logged and leaves the record empty.
    void Register(const platform::CallerProcess* process, const std::string& userSid);

    // ClearOwner: empties the record; the generation stays.
    void Clear();

    // The watchdog's look at the owner: when the owner has exited, empties
    // the record and returns true unless a new owner was registered between
    // that look and the decision.
    bool TakeExitedOwner();

    [[nodiscard]] bool HasOwner() const;
    [[nodiscard]] std::uint64_t generation() const;

  private:
    mutable std::mutex mutex_;
    std::unique_ptr<platform::CallerProcess> process_;
    std::string userSid_;
    std::uint64_t generation_ = 0;
};

// RunUiWatchdog on its own thread: every 1000 ms, while the stop flag is
// clear, stops the tunnel whose owner has exited. The thread ends when the
// stop flag is set or at Stop(), whichever comes first.
class UiWatchdog {
  public:
    UiWatchdog(OwnerRecord& owner, ManagerAccess manager);
    ~UiWatchdog();
    UiWatchdog(const UiWatchdog&) = delete;
    UiWatchdog& operator=(const UiWatchdog&) = delete;

    // Starts the thread; false (logged) when it cannot be created.
    bool Start(std::atomic<bool>* stopFlag);

    // Ends the thread and waits for it.
    void Stop();

    // One round of the watchdog.
    void Check();

  private:
    void Run(std::atomic<bool>* stopFlag);

    OwnerRecord& owner_;
    ManagerAccess manager_;
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace tarnvel::ipc
