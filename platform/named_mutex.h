#pragma once
// A mutex shared by name between threads and processes (CreateMutexW on
// Windows, a flock()ed lock file on the host).

#include <memory>
#include <string_view>

namespace tarnvel::platform {

class NamedMutexLock {
  public:
    // Opens or creates the mutex and waits for it without a time limit.
    // When no mutex can be had the lock is simply not held.
    explicit NamedMutexLock(std::string_view name);
    ~NamedMutexLock();
    NamedMutexLock(const NamedMutexLock&) = delete;
    NamedMutexLock& operator=(const NamedMutexLock&) = delete;

    [[nodiscard]] bool held() const { return state_ != nullptr; }

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tarnvel::platform
