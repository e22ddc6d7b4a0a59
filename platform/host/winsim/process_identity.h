#pragma once
// Process identity on the host: a pid with its start time from
// /proc/<pid>/stat, so that a recycled pid is never taken for the process
// that owned an emulated object.

#include "platform/host/winsim/machine_state.h"

namespace tarnvel::platform::winsim {

// The calling process.
ProcessIdentity CurrentProcess();

// The process with that pid now; start time 0 when there is none.
ProcessIdentity IdentityOf(std::int64_t pid);

// True while that very process runs (a zombie counts as ended).
bool IsAlive(const ProcessIdentity& process);

}  // namespace tarnvel::platform::winsim
