/*
 * Opens the client end of the service's named pipe. A quick touch only tells whether an instance
 * was free, and the connect loop retries busy and missing pipes until a deadline, returning an
 * owning stream or an error kind with the last system code.
 */
#include "platform/pipe_client.h"

#include <chrono>
#include <thread>

#include "platform/win32/pipe_stream.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/windows_api.h"

namespace tarnvel::platform {
namespace {

constexpr const wchar_t* kPipeName = L"\\\\.\\pipe\\TarnvelTunnel";

// Between two clients the server has closed one instance and not yet
// created the next; a missing pipe is "not running" only after this long.
constexpr auto kAbsentGrace = std::chrono::milliseconds(1000);

// CreateFileW(GENERIC_READ | GENERIC_WRITE, no sharing, OPEN_EXISTING,
// FILE_FLAG_OVERLAPPED).
HANDLE OpenPipe() {
    return CreateFileW(kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

}  // namespace

PipeTouchResult TouchServicePipe() {
    HANDLE pipe = OpenPipe();
    if (pipe != INVALID_HANDLE_VALUE) {
        // The opened handle is closed at once; only whether an instance accepted a client is
        // reported.
        CloseHandle(pipe);
        return PipeTouchResult::kConnected;
    }
    // ERROR_PIPE_BUSY means the pipe exists but every instance is taken.
    return GetLastError() == ERROR_PIPE_BUSY ? PipeTouchResult::kBusy : PipeTouchResult::kFailed;
}

std::unique_ptr<PipeStream> ConnectServicePipe(std::uint32_t waitMs, PipeConnectError& error,
                                               std::uint32_t& code) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(waitMs);
    for (;;) {
        HANDLE pipe = OpenPipe();
        if (pipe != INVALID_HANDLE_VALUE) {
            error = PipeConnectError::kNone;
            code = 0;
            return win32::MakePipeStream(win32::UniqueHandle(pipe), false);
        }
        code = GetLastError();
        const auto now = Clock::now();
        if (code == ERROR_PIPE_BUSY) {
            // A failed or timed-out wait is retried after 20 ms until the deadline passes, so an
            // instance freed just after the wait still gets a try.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            // WaitNamedPipeW: returns when an instance is free or the time is up.
            if (left.count() <= 0 || !WaitNamedPipeW(kPipeName, static_cast<DWORD>(left.count()))) {
                if (Clock::now() >= deadline) {
                    error = PipeConnectError::kBusy;
                    return nullptr;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            continue;
        }
        if (code == ERROR_FILE_NOT_FOUND) {
            // A missing pipe is retried every 50 ms for at most one second or the caller's wait,
            // whichever ends first; with waitMs 300 it gives up after about 300 ms.
            if (now - start >= kAbsentGrace || now >= deadline) {
                error = PipeConnectError::kNotRunning;
                return nullptr;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // Any other error ends the attempt at once, and code keeps the system error for the
        // caller.
        error = code == ERROR_ACCESS_DENIED ? PipeConnectError::kDenied : PipeConnectError::kFailed;
        return nullptr;
    }
}

}  // namespace tarnvel::platform
