#pragma once
// Slows the pipe server down when callers keep being rejected: from the
// seventh rejection within a fixed five-second window on, each rejection
// costs 40 ms more than the one before, up to 2000 ms.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace tarnvel::ipc {

// The pause after the `count`-th rejection of a window.
std::chrono::milliseconds RejectDelay(std::uint32_t count);

class RejectThrottle {
  public:
    // Counts a rejection seen at `nowMs` (a 32-bit millisecond tick that may
    // wrap) and returns the pause the caller is to take, outside any lock.
    std::chrono::milliseconds Record(std::uint32_t nowMs);

  private:
    static constexpr std::uint32_t kWindowMs = 5000;

    std::mutex mutex_;
    std::optional<std::uint32_t> windowStart_;
    std::uint32_t count_ = 0;
};

// The current 32-bit millisecond tick (GetTickCount's role).
std::uint32_t TickMs();

}  // namespace tarnvel::ipc
