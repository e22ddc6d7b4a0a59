/*
 * Implements the socket calls over POSIX file descriptors held in SocketHandle. Every descriptor
 * is created close-on-exec, so child processes do not inherit listeners or connections. Accept,
 * receive and send retry when interrupted by a signal. ConnectTcp enforces its timeout with a
 * non-blocking connect and poll, then makes the socket blocking again.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tools/xray-standin/stream_socket.h"

namespace tarnvel::standin {

namespace {

int Fd(SocketHandle socket) {
    return static_cast<int>(socket);
}

}  // namespace

bool StartSockets() {
    return true;
}

SocketHandle ListenTcp(const std::string& address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return kNoSocket;
    }
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(port);
    // The address must be dotted IPv4 text; a name such as "localhost" fails inet_pton. Up to 64
    // pending connections are queued.
    if (::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)) != 0 ||
        ::listen(fd, 64) != 0) {
        ::close(fd);
        return kNoSocket;
    }
    return fd;
}

SocketHandle AcceptClient(SocketHandle listener) {
    for (;;) {
        const int client = ::accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            return client;
        }
        // EINTR and ECONNABORTED (a client that left before being accepted) are retried. Any other
        // error, such as a closed listener, ends the caller's accept loop.
        if (errno != EINTR && errno != ECONNABORTED) {
            return kNoSocket;
        }
    }
}

SocketHandle ConnectTcp(const std::string& host, std::uint16_t port, int milliseconds) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Only the first IPv4 result of the lookup is tried.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return kNoSocket;
    }
    sockaddr_in address = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
    ::freeaddrinfo(found);
    address.sin_port = htons(port);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return kNoSocket;
    }
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // An immediate success skips the poll. Otherwise, poll returning 1 means the socket is
    // writable, and SO_ERROR tells whether the connect succeeded; a timeout returns 0, which
    // counts as failure.
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd entry{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof(error);
        rc = ::poll(&entry, 1, milliseconds) == 1 &&
                     ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0
                 ? 0
                 : -1;
    }
    if (rc != 0) {
        ::close(fd);
        return kNoSocket;
    }
    ::fcntl(fd, F_SETFL, 0);
    return fd;
}

long ReceiveSome(SocketHandle socket, void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::recv(Fd(socket), buffer, size, 0);
        if (got >= 0 || errno != EINTR) {
            return static_cast<long>(got);
        }
    }
}

bool SendAll(SocketHandle socket, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE
        // and killing the process.
        const ssize_t sent = ::send(Fd(socket), bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void ShutdownBoth(SocketHandle socket) {
    ::shutdown(Fd(socket), SHUT_RDWR);
}

void CloseSocket(SocketHandle socket) {
    ::close(Fd(socket));
}

}  // namespace tarnvel::standin
