#pragma once
// The status as `tarnvelctl --json status` prints it, read back by tests.

#include <cstdint>
#include <string>

namespace tarnvel::testing {

// -1 in `running` and `tunnel` when the text held no status object.
struct CtlStatus {
    int running = -1;
    int tunnel = -1;
    std::uint64_t up = 0;
    std::uint64_t down = 0;
};

// Reads {"running":..,"tunnel":..,"up":..,"down":..} out of tarnvelctl's output.
CtlStatus ParseCtlJsonStatus(const std::string& text);

}  // namespace tarnvel::testing
