/*
 * Counts rejections per fixed window and maps the count to a pause.
 */
#include "ipc/reject_throttle.h"

#include <algorithm>

namespace tarnvel::ipc {

std::chrono::milliseconds RejectDelay(std::uint32_t count) {
    if (count <= 6) {
        return std::chrono::milliseconds(0);
    }
    // Count 7 gives 40 ms, count 8 gives 80 ms; count 56 reaches the 2000 ms cap.
    const std::uint64_t delay = 40ull * count - 240;
    return std::chrono::milliseconds(std::min<std::uint64_t>(delay, 2000));
}

std::chrono::milliseconds RejectThrottle::Record(std::uint32_t nowMs) {
    std::lock_guard lock(mutex_);
    // Unsigned subtraction survives tick wrap: start 4294967000, now 300 gives 596, still inside.
    if (windowStart_ && static_cast<std::uint32_t>(nowMs - *windowStart_) <= kWindowMs) {
        count_ = count_ == UINT32_MAX ? count_ : count_ + 1;
    } else {
        windowStart_ = nowMs;
        count_ = 1;
    }
    return RejectDelay(count_);
}

std::uint32_t TickMs() {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(elapsed.count());
}

}  // namespace tarnvel::ipc
