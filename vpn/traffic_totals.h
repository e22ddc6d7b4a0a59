#pragma once
// Byte totals of a session's traffic, as the status reply reports them.

#include <cstdint>

namespace tarnvel {

struct TrafficTotals {
    std::uint64_t up = 0;
    std::uint64_t down = 0;
};

}  // namespace tarnvel
