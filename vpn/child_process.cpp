/*
 * Ends a child's process and drops the handles a ChildProcess record holds, either after a grace
 * period or at once, and reports whether a recorded child still runs. Destroying a record runs the
 * gentle path, so every reset of a session's child pointer may wait on the child.
 */
#include "vpn/child_process.h"

namespace tarnvel {

namespace {

// Worst case of the gentle path is 1500 + 3000 = 4500 ms; the forced path waits only 80 ms after
// terminating.
constexpr std::uint32_t kGentleExitWaitMs = 1500;
constexpr std::uint32_t kGentleTerminateWaitMs = 3000;
constexpr std::uint32_t kForceTerminateWaitMs = 80;

void DropHandles(ChildProcess& child) {
    child.process.reset();
    child.stdoutRead.reset();
    child.stderrRead.reset();
}

}  // namespace

ChildProcess::~ChildProcess() {
    GentleRelease(*this);
}

void GentleRelease(ChildProcess& child) {
    if (child.process && !child.process->WaitForExit(kGentleExitWaitMs)) {
        child.process->Terminate(0);
        child.process->WaitForExit(kGentleTerminateWaitMs);
    }
    // Handles are dropped whether or not the waits succeeded, so a second release only finds empty
    // optionals.
    DropHandles(child);
}

void ForceRelease(ChildProcess& child) {
    if (child.process) {
        child.process->Terminate(0);
        child.process->WaitForExit(kForceTerminateWaitMs);
    }
    DropHandles(child);
}

bool IsChildAlive(const ChildProcess* child) {
    if (child == nullptr || !child->process) {
        return false;
    }
    // ExitCode() is logically const: it only reads the child's state.
    auto& process = const_cast<platform::ChildHandle&>(*child->process);
    // An exit code that cannot be read (empty optional) counts as not alive, as does any real exit
    // code.
    const auto code = process.ExitCode();
    return code && *code == platform::kStillActive;
}

}  // namespace tarnvel
