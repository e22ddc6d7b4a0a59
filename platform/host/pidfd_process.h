#pragma once
// A process named by a pidfd: it cannot be confused with a later process
// that was given the same pid.

#include <cstdint>
#include <memory>

#include "platform/caller_process.h"

namespace tarnvel::platform::host {

// Takes ownership of `pidfd`, which refers to the process `pid`.
std::unique_ptr<CallerProcess> MakePidfdProcess(int pidfd, std::uint32_t pid);

}  // namespace tarnvel::platform::host
