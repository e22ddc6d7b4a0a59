#pragma once
// The interruptible wait of a session's connect steps.

#include <atomic>
#include <cstdint>

namespace tarnvel {

// Sleeps `milliseconds` in slices of at most 100 ms while `running` is set;
// returns `running` as it is when the wait ends. 0 or less returns at once.
bool SleepWhileRunning(const std::atomic<bool>& running, std::int32_t milliseconds);

}  // namespace tarnvel
