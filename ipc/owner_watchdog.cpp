/*
 * Tracks which UI process owns the tunnel and runs a thread that stops the tunnel once that
 * process has exited. OwnerRecord keeps a duplicated process, the user SID and a generation count
 * under one mutex; Register increments the count, Clear does not. The watchdog thread wakes every
 * second, and each Check asks the record whether the owner exited and only then, outside the
 * record's lock, fetches the manager and stops it if it is running. Stop sets the ending flag
 * under its own mutex and wakes the thread before joining it.
 */
#include "ipc/owner_watchdog.h"

#include <chrono>
#include <system_error>

#include "log/tunnel_log.h"

namespace tarnvel::ipc {

void OwnerRecord::Register(const platform::CallerProcess* process, const std::string& userSid) {
    std::lock_guard lock(mutex_);
    // The old owner is dropped before anything else, so a null process or a failed duplicate
    // leaves no owner at all.
    process_.reset();
    userSid_.clear();
    if (process == nullptr) {
        return;
    }
    // The record holds its own duplicate, so it does not depend on the connection's CallerProcess
    // staying alive.
    auto duplicate = process->Duplicate();
    if (!duplicate) {
        WriteTunnelLog("IPC owner: DuplicateHandle failed");
        return;
    }
    process_ = std::move(duplicate);
    userSid_ = userSid;
    ++generation_;
}

void OwnerRecord::Clear() {
    std::lock_guard lock(mutex_);
    process_.reset();
    userSid_.clear();
}

bool OwnerRecord::TakeExitedOwner() {
    std::uint64_t seen = 0;
    {
        std::lock_guard lock(mutex_);
        std::uint32_t error = 0;
        if (!process_ || process_->Poll(error) != platform::CallerProcess::State::kExited) {
            return false;
        }
        seen = generation_;
        process_.reset();
        userSid_.clear();
    }
    std::lock_guard lock(mutex_);
    return generation_ == seen;
}

bool OwnerRecord::HasOwner() const {
    std::lock_guard lock(mutex_);
    return process_ != nullptr;
}

std::uint64_t OwnerRecord::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

UiWatchdog::UiWatchdog(OwnerRecord& owner, ManagerAccess manager)
    : owner_(owner), manager_(std::move(manager)) {}

UiWatchdog::~UiWatchdog() {
    Stop();
}

bool UiWatchdog::Start(std::atomic<bool>* stopFlag) {
    try {
        thread_ = std::thread([this, stopFlag] { Run(stopFlag); });
        return true;
    } catch (const std::system_error& error) {
        WriteTunnelLog("IPC: UI watchdog could not be started: " +
                       std::to_string(error.code().value()));
        return false;
    }
}

void UiWatchdog::Stop() {
    {
        std::lock_guard lock(wakeMutex_);
        ending_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void UiWatchdog::Check() {
    // The owner mutex is never held while the manager is called.
    if (owner_.TakeExitedOwner()) {
        TunnelManager& manager = manager_();
        if (manager.IsRunning()) {
            WriteTunnelLog(
                "UI process exited while tunnel up \xE2\x80\x94 stopping orphaned tunnel");
            manager.Stop();
        }
    }
}

void UiWatchdog::Run(std::atomic<bool>* stopFlag) {
    constexpr auto kPeriod = std::chrono::milliseconds(1000);
    while (stopFlag == nullptr || !stopFlag->load()) {
        {
            std::unique_lock lock(wakeMutex_);
            if (wake_.wait_for(lock, kPeriod, [this] { return ending_; })) {
                return;
            }
        }
        if (stopFlag != nullptr && stopFlag->load()) {
            return;
        }
        Check();
    }
}

}  // namespace tarnvel::ipc
