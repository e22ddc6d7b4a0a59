/*
 * Wraps one connected named-pipe handle, opened for overlapped I/O, as a PipeStream with timed
 * reads and writes. ReadSome and WriteSome each build a fresh PendingIo through NewOperation,
 * start ReadFile or WriteFile on it, and hand it to Finish. Finish waits up to the caller's limit,
 * cancels on timeout and maps Win32 errors to IoStatus. Reads land in the operation's own buffer
 * and are copied into the caller's span only after success, so the caller's memory is never given
 * to the system. After Close or destruction, later reads and writes return kFailed because
 * NewOperation finds no valid pipe.
 */
#include "platform/win32/pipe_stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tarnvel::platform::win32 {
namespace {

// Largest single ReadFile / WriteFile: the pipe's buffer size. A byte-mode
// pipe completes a read with what has arrived, so this bounds only memory.
constexpr std::size_t kMaxOperationBytes = 0x100000;
// How long Finish waits after CancelIoEx for a timed-out operation to finish before it gives up
// and leaves its PendingIo to the system.
constexpr DWORD kCancelWaitMs = 5000;

// One overlapped operation with its own event and its own buffer. When a
// cancelled operation still has not finished after the cancel wait, the
// system may yet write to the OVERLAPPED and the buffer, so the operation is
// deliberately leaked instead of freed.
struct PendingIo {
    OVERLAPPED overlapped{};
    UniqueHandle event;
    std::vector<std::byte> buffer;
};

// Errors that mean the other end closed or disconnected; Finish reports these as kClosed rather
// than kFailed.
bool IsPeerGone(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA ||
           error == ERROR_PIPE_NOT_CONNECTED;
}

class Win32PipeStream final : public PipeStream {
  public:
    Win32PipeStream(UniqueHandle pipe, bool serverEnd)
        : pipe_(std::move(pipe)), serverEnd_(serverEnd) {}
    ~Win32PipeStream() override { Close(false); }
    Win32PipeStream(const Win32PipeStream&) = delete;
    Win32PipeStream& operator=(const Win32PipeStream&) = delete;

    IoStatus ReadSome(std::span<std::byte> buffer, std::uint32_t limitMs,
                      std::size_t& transferred) override {
        // At most kMaxOperationBytes per call: a 3 MiB span reads at most 1 MiB, and the rest is
        // left for another call.
        auto io = NewOperation(std::min(buffer.size(), kMaxOperationBytes));
        if (!io) {
            return IoStatus::kFailed;
        }
        DWORD moved = 0;
        BOOL done = ReadFile(pipe_.get(), io->buffer.data(), static_cast<DWORD>(io->buffer.size()),
                             &moved, &io->overlapped);
        // The copy into the caller's span runs only on kDone, once moved holds the final count,
        // which cannot exceed the span because the buffer was sized from it.
        IoStatus status = Finish(std::move(io), done, limitMs, moved, [&](const PendingIo& op) {
            std::memcpy(buffer.data(), op.buffer.data(), moved);
        });
        // transferred is written only on success; on any other status it keeps its old value.
        if (status == IoStatus::kDone) {
            transferred = moved;
        }
        return status;
    }

    IoStatus WriteSome(std::span<const std::byte> bytes, std::uint32_t limitMs,
                       std::size_t& transferred) override {
        auto io = NewOperation(std::min(bytes.size(), kMaxOperationBytes));
        if (!io) {
            return IoStatus::kFailed;
        }
        // The bytes are copied up front so the system writes from memory this operation owns, even
        // if the operation outlives the call.
        std::memcpy(io->buffer.data(), bytes.data(), io->buffer.size());
        DWORD moved = 0;
        BOOL done = WriteFile(pipe_.get(), io->buffer.data(), static_cast<DWORD>(io->buffer.size()),
                              &moved, &io->overlapped);
        IoStatus status = Finish(std::move(io), done, limitMs, moved, [](const PendingIo&) {});
        if (status == IoStatus::kDone) {
            transferred = moved;
        }
        return status;
    }

    // GetNamedPipeClientProcessId.
    std::optional<std::uint32_t> ClientProcessId() override {
        ULONG pid = 0;
        // A pid of 0 is treated like a failed query.
        if (!pipe_.valid() || !GetNamedPipeClientProcessId(pipe_.get(), &pid) || pid == 0) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(pid);
    }

    std::unique_ptr<CallerProcess> OpenClientProcess(std::uint32_t pid,
                                                     std::uint32_t& error) override {
        return OpenCallerProcess(pid, error);
    }

    // FlushFileBuffers, DisconnectNamedPipe, CloseHandle.
    void Close(bool flush) override {
        if (!pipe_.valid()) {
            return;
        }
        // The destructor passes false, so only an explicit Close(true) flushes before the handle
        // goes.
        if (flush) {
            FlushFileBuffers(pipe_.get());
        }
        // Only the server end disconnects; a client end is just closed.
        if (serverEnd_) {
            DisconnectNamedPipe(pipe_.get());
        }
        // Resetting leaves pipe_ invalid, so a second Close returns at once.
        pipe_.Reset();
    }

  private:
    std::unique_ptr<PendingIo> NewOperation(std::size_t size) {
        if (!pipe_.valid()) {
            return nullptr;
        }
        auto io = std::make_unique<PendingIo>();
        // Manual-reset and initially unsignalled; each operation gets its own event, so a wait
        // only ever sees its own completion.
        io->event.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!io->event.valid()) {
            return nullptr;
        }
        io->overlapped.hEvent = io->event.get();
        io->buffer.resize(size);
        return io;
    }

    // The rest of ReadExact / WriteExact's step for one operation, with
    // WaitPipeIo for a pending one.
    template <typename OnDone>
    IoStatus Finish(std::unique_ptr<PendingIo> io, BOOL completedAtOnce, std::uint32_t limitMs,
                    DWORD& moved, OnDone onDone) {
        if (!completedAtOnce) {
            DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                return IsPeerGone(error) ? IoStatus::kClosed : IoStatus::kFailed;
            }
            // On WAIT_TIMEOUT or a failed wait the operation is cancelled; either way the call
            // reports kTimedOut and onDone does not run.
            if (WaitForSingleObject(io->event.get(), limitMs) != WAIT_OBJECT_0) {
                CancelIoEx(pipe_.get(), &io->overlapped);
                if (WaitForSingleObject(io->event.get(), kCancelWaitMs) == WAIT_OBJECT_0) {
                    DWORD ignored = 0;
                    // Once the event is set the system is done with the OVERLAPPED and buffer, so
                    // io can be freed normally on return.
                    GetOverlappedResult(pipe_.get(), &io->overlapped, &ignored, FALSE);
                } else {
                    io.release();  // still owned by the system, see PendingIo
                }
                return IoStatus::kTimedOut;
            }
            if (!GetOverlappedResult(pipe_.get(), &io->overlapped, &moved, FALSE)) {
                return IsPeerGone(GetLastError()) ? IoStatus::kClosed : IoStatus::kFailed;
            }
        }
        // A completion that moved no bytes, whether immediate or after waiting, is reported as
        // kClosed.
        if (moved == 0) {
            return IoStatus::kClosed;
        }
        onDone(*io);
        return IoStatus::kDone;
    }

    UniqueHandle pipe_;
    bool serverEnd_;
};

}  // namespace

std::unique_ptr<PipeStream> MakePipeStream(UniqueHandle pipe, bool serverEnd) {
    return std::make_unique<Win32PipeStream>(std::move(pipe), serverEnd);
}

}  // namespace tarnvel::platform::win32
