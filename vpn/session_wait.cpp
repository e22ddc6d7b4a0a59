/*
 * Implements the interruptible sleep of the connect steps, checking the running flag between
 * slices.
 */
#include "vpn/session_wait.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tarnvel {

bool SleepWhileRunning(const std::atomic<bool>& running, std::int32_t milliseconds) {
    std::int32_t waited = 0;
    while (waited < milliseconds && running.load()) {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min(100, milliseconds - waited)));
        // A full slice is counted even when the last one was shorter. For example, 250 ms sleeps
        // 100, 100, then 50, and ends with 300 counted.
        waited += 100;
    }
    return running.load();
}

}  // namespace tarnvel
