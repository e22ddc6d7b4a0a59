#include "platform/pipe_client.h"

#include "platform/win32/windows_api.h"

namespace tarnvel::platform {

PipeTouchResult TouchServicePipe() {
    HANDLE pipe = CreateFileW(L"\\\\.\\pipe\\TarnvelTunnel", GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
        CloseHandle(pipe);
        return PipeTouchResult::kConnected;
    }
    return GetLastError() == ERROR_PIPE_BUSY ? PipeTouchResult::kBusy : PipeTouchResult::kFailed;
}

}  // namespace tarnvel::platform
