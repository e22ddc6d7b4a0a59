#pragma once
// The record of one running child (Xray or tun2socks) and its releases.

#include <cstdint>
#include <optional>

#include "platform/processes.h"

namespace tarnvel {

// Owned by its session through an exclusive pointer. Destroying a record
// performs the gentle release. Pipe read ends are held only until a pump
// thread takes them.
struct ChildProcess {
    std::optional<platform::ChildHandle> process;  // process and primary thread
    std::optional<platform::PipeReader> stdoutRead;
    std::optional<platform::PipeReader> stderrRead;

    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();
};

// Gentle release: wait 1500 ms for the child to end, else terminate it (exit
// code 0) and wait 3000 ms more; then drop every handle.
void GentleRelease(ChildProcess& child);

// Terminates the child (exit code 0) at once, waits 80 ms, drops every handle.
void ForceRelease(ChildProcess& child);

// True only when the record has a process whose exit code still reads
// STILL_ACTIVE.
bool IsChildAlive(const ChildProcess* child);

}  // namespace tarnvel
