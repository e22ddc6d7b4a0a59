#pragma once
// The client end of the service's control channel, as far as the service
// itself needs it (WakePipeServer).

namespace tarnvel::platform {

enum class PipeTouchResult {
    kConnected,  // a pending connect was completed; the handle is already closed
    kBusy,       // ERROR_PIPE_BUSY: the server is serving another client
    kFailed,     // anything else (no server, access denied, ...)
};

// CreateFileW(GENERIC_READ | GENERIC_WRITE, no sharing, OPEN_EXISTING,
// FILE_FLAG_OVERLAPPED) on the service pipe, then closes it at once.
PipeTouchResult TouchServicePipe();

}  // namespace tarnvel::platform
