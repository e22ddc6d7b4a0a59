#pragma once
// The client end of the service's control channel: WakePipeServer and the
// command-line client use it.

#include <cstdint>
#include <memory>

#include "platform/pipe_stream.h"

namespace tarnvel::platform {

enum class PipeTouchResult {
    kConnected,  // a pending connect was completed; the handle is already closed
    kBusy,       // ERROR_PIPE_BUSY: the server is serving another client
    kFailed,     // anything else (no server, access denied, ...)
};

// CreateFileW(GENERIC_READ | GENERIC_WRITE, no sharing, OPEN_EXISTING,
// FILE_FLAG_OVERLAPPED) on the service pipe, then closes it at once.
PipeTouchResult TouchServicePipe();

enum class PipeConnectError {
    kNone,
    kNotRunning,  // no instance of the pipe exists (the service is not running)
    kBusy,        // every instance stayed busy for the whole wait
    kDenied,      // the pipe's security refused this user
    kFailed,      // anything else
};

// Opens the service pipe for overlapped reading and writing, waiting up to
// `waitMs` (WaitNamedPipeW) while the server is busy with another client.
// Null with `error` (and the system's `code`) set when it fails.
std::unique_ptr<PipeStream> ConnectServicePipe(std::uint32_t waitMs, PipeConnectError& error,
                                               std::uint32_t& code);

}  // namespace tarnvel::platform
