#include "platform/pipe_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/pipe_endpoint.h"

namespace tarnvel::platform {

PipeTouchResult TouchServicePipe() {
    const std::string path = host::ServicePipeSocketPath();
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        return PipeTouchResult::kFailed;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return PipeTouchResult::kFailed;
    }
    int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    int error = errno;
    ::close(fd);
    if (result == 0) {
        return PipeTouchResult::kConnected;
    }
    // A full backlog on a non-blocking Unix socket is the host's ERROR_PIPE_BUSY.
    return error == EAGAIN ? PipeTouchResult::kBusy : PipeTouchResult::kFailed;
}

}  // namespace tarnvel::platform
