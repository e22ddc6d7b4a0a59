/*
 * Wraps a connected Unix socket in a PipeStream. The constructor switches the socket to
 * non-blocking. ReadSome and WriteSome both go through Transfer, which waits with poll up to the
 * deadline and then moves what one recv or send will. The peer is identified from the socket
 * itself: its pid comes from SO_PEERCRED, and a pidfd from SO_PEERPIDFD where the kernel has it,
 * with a fallback to opening the process by pid. Close acts once; with flush it first shuts the
 * write side so the peer reads end of file.
 */
#include "platform/host/socket_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/host/pidfd_process.h"

namespace tarnvel::platform::host {
namespace {

// SO_PEERPIDFD (Linux 6.5): a pidfd of the peer taken at connect time, which
// closes the gap between reading the peer's pid and opening it.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

using Clock = std::chrono::steady_clock;

// Waits for `events` on `fd` until `deadline`; false when it passed.
// Interrupted waits resume with the time that is left.
bool WaitFor(int fd, short events, Clock::time_point deadline, bool& failed) {
    failed = false;
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{fd, events, 0};
        // With less than a whole millisecond left, the count truncates to 0, so poll only checks
        // readiness without waiting.
        int ready = ::poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready > 0) {
            return true;
        }
        if (ready == 0) {
            return false;
        }
        if (errno != EINTR) {
            failed = true;
            return false;
        }
    }
}

class SocketStream final : public PipeStream {
  public:
    // Non-blocking mode makes a recv or send that poll reported ready, but that cannot proceed,
    // return EAGAIN instead of blocking past the deadline.
    explicit SocketStream(int fd) : fd_(fd) {
        int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0) {
            ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        }
    }
    ~SocketStream() override { Close(false); }
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    IoStatus ReadSome(std::span<std::byte> buffer, std::uint32_t limitMs,
                      std::size_t& transferred) override {
        return Transfer(POLLIN, limitMs, transferred,
                        [&] { return ::recv(fd_, buffer.data(), buffer.size(), 0); });
    }

    IoStatus WriteSome(std::span<const std::byte> bytes, std::uint32_t limitMs,
                       std::size_t& transferred) override {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, which is reported as kClosed
        // instead of raising SIGPIPE.
        return Transfer(POLLOUT, limitMs, transferred,
                        [&] { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); });
    }

    std::optional<std::uint32_t> ClientProcessId() override {
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (fd_ < 0 || ::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
            credentials.pid <= 0) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(credentials.pid);
    }

    std::unique_ptr<CallerProcess> OpenClientProcess(std::uint32_t pid,
                                                     std::uint32_t& error) override {
        int pidfd = -1;
        socklen_t size = sizeof pidfd;
        // The pidfd becomes owned by the returned object. When the kernel does not know the
        // option, getsockopt fails and the process is opened by pid instead.
        if (fd_ >= 0 && ::getsockopt(fd_, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &size) == 0 &&
            pidfd >= 0) {
            return MakePidfdProcess(pidfd, pid);
        }
        return OpenCallerProcess(pid, error);
    }

    void Close(bool flush) override {
        if (fd_ < 0) {
            return;
        }
        if (flush) {
            ::shutdown(fd_, SHUT_WR);
        }
        ::close(fd_);
        fd_ = -1;
    }

  private:
    template <typename Operation>
    IoStatus Transfer(short events, std::uint32_t limitMs, std::size_t& transferred,
                      Operation operation) {
        if (fd_ < 0) {
            return IoStatus::kFailed;
        }
        // A limitMs of 0 makes one readiness check. A partial transfer still returns kDone with
        // its count, and `transferred` is written only in that case.
        const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            bool failed = false;
            if (!WaitFor(fd_, events, deadline, failed)) {
                return failed ? IoStatus::kFailed : IoStatus::kTimedOut;
            }
            ssize_t moved = operation();
            if (moved > 0) {
                transferred = static_cast<std::size_t>(moved);
                return IoStatus::kDone;
            }
            if (moved == 0) {
                return IoStatus::kClosed;
            }
            if (errno == EPIPE || errno == ECONNRESET) {
                return IoStatus::kClosed;
            }
            // EAGAIN after poll reported ready loops back and waits again within the same
            // deadline.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return IoStatus::kFailed;
            }
        }
    }

    int fd_;
};

}  // namespace

std::unique_ptr<PipeStream> MakeSocketStream(int fd) {
    return std::make_unique<SocketStream>(fd);
}

}  // namespace tarnvel::platform::host
