/*
 * Connects to the service's Unix socket, the host form of the service pipe, through ConnectOnce.
 * TouchServicePipe makes a single attempt and closes the socket at once, reporting only whether
 * the name answered, was busy or failed. ConnectServicePipe keeps retrying every 50 ms while the
 * listener's backlog is full, until waitMs runs out. On success it wraps the socket in a
 * PipeStream; otherwise it reports the raw errno through `code`.
 */
#include "platform/pipe_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/host/pipe_endpoint.h"
#include "platform/host/socket_stream.h"

namespace tarnvel::platform {
namespace {

// A non-blocking connect to the service socket: the socket on success,
// otherwise -1 with `error` set to errno.
int ConnectOnce(int& error) {
    const std::string path = host::ServicePipeSocketPath();
    sockaddr_un address{};
    // sun_path must also hold the terminating NUL, so the path can be at most one byte shorter
    // than the array.
    if (path.size() >= sizeof address.sun_path) {
        error = ENAMETOOLONG;
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

PipeTouchResult TouchServicePipe() {
    int error = 0;
    int fd = ConnectOnce(error);
    if (fd >= 0) {
        ::close(fd);
        return PipeTouchResult::kConnected;
    }
    // A full backlog on a non-blocking Unix socket is the host's ERROR_PIPE_BUSY.
    return error == EAGAIN ? PipeTouchResult::kBusy : PipeTouchResult::kFailed;
}

std::unique_ptr<PipeStream> ConnectServicePipe(std::uint32_t waitMs, PipeConnectError& error,
                                               std::uint32_t& code) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        int failure = 0;
        int fd = ConnectOnce(failure);
        if (fd >= 0) {
            error = PipeConnectError::kNone;
            code = 0;
            return host::MakeSocketStream(fd);
        }
        code = static_cast<std::uint32_t>(failure);
        // Only EAGAIN (backlog full) is retried. ENOENT means there is no socket file and
        // ECONNREFUSED means a file that nobody listens on; both read as the service not running.
        if (failure != EAGAIN) {
            error = (failure == ENOENT || failure == ECONNREFUSED) ? PipeConnectError::kNotRunning
                    : (failure == EACCES || failure == EPERM)      ? PipeConnectError::kDenied
                                                                   : PipeConnectError::kFailed;
            return nullptr;
        }
        // The deadline is checked only after a failed attempt, so a waitMs of 0 still makes
        // exactly one try before reporting busy.
        if (std::chrono::steady_clock::now() >= deadline) {
            error = PipeConnectError::kBusy;
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace tarnvel::platform
