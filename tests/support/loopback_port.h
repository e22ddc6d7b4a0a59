#pragma once
// A TCP port on 127.0.0.1 that nothing listens on, for servers a test starts.

#include <cstdint>

namespace tarnvel::testing {

// The port the system hands out for a bind to port 0, released again.
std::uint16_t FreeLoopbackPort();

}  // namespace tarnvel::testing
