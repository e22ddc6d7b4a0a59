#pragma once
// Polls a condition until it holds or a limit passes: for states that other
// processes reach in their own time.

#include <chrono>
#include <thread>

namespace tarnvel::testing {

// True as soon as `condition()` is; false once `limit` has passed without it.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20),
             std::chrono::milliseconds step = std::chrono::milliseconds(100)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace tarnvel::testing
