#pragma once
// One connected end of the control channel: a byte stream on which every
// read and write is one operation with its own time limit.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/caller_process.h"

namespace tarnvel::platform {

enum class IoStatus {
    kDone,      // at least one byte moved
    kClosed,    // the peer has closed its end (0 bytes)
    kTimedOut,  // the limit passed; the operation was cancelled
    kFailed,    // any other error
};

class PipeStream {
  public:
    virtual ~PipeStream() = default;

    // One ReadFile / recv: waits up to `limitMs` for at least one byte and
    // reads at most `buffer.size()` bytes into it. `transferred` is set on
    // kDone only.
    virtual IoStatus ReadSome(std::span<std::byte> buffer, std::uint32_t limitMs,
                              std::size_t& transferred) = 0;

    // One WriteFile / send of at most `bytes.size()` bytes, same contract.
    virtual IoStatus WriteSome(std::span<const std::byte> bytes, std::uint32_t limitMs,
                               std::size_t& transferred) = 0;

    // GetNamedPipeClientProcessId / SO_PEERCRED. Empty when unknown or 0.
    virtual std::optional<std::uint32_t> ClientProcessId() = 0;

    // OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION) on the
    // client `pid` reported above. Null with `error` set when it fails.
    virtual std::unique_ptr<CallerProcess> OpenClientProcess(std::uint32_t pid,
                                                             std::uint32_t& error) = 0;

    // FlushFileBuffers, DisconnectNamedPipe and CloseHandle, in that order;
    // `flush` false skips the flush (a rejected caller gets nothing). Further
    // calls do nothing. The destructor closes without flushing.
    virtual void Close(bool flush) = 0;
};

}  // namespace tarnvel::platform
