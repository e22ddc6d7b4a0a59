/*
 * Provides POSIX TCP sockets for the platform layer: loopback port checks, port picking, and
 * TcpStream, a connected IPv4 stream with bounded send and receive. Socket owns a descriptor and
 * closes it unless Release hands it on. TcpStream::Connect relies on this to move a connected
 * descriptor into Native. Connects are made non-blocking and bounded with poll, and the socket
 * stays non-blocking. SendAll and Receive therefore wait on EAGAIN. SocketLibrary needs no setup
 * here and only records ok.
 */
#include "platform/loopback_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace tarnvel::platform {

SocketLibrary::SocketLibrary() : ok_(true) {}
SocketLibrary::~SocketLibrary() = default;

namespace {

class Socket {
  public:
    // A failed socket call leaves fd_ at -1, which every caller checks before use.
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    [[nodiscard]] int fd() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Waits for `events` on the socket; true when they came before the limit.
bool WaitFor(int fd, short events, std::uint32_t milliseconds) {
    // The deadline is fixed once, so a retry after EINTR waits only the time that is left.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, events, 0};
        // A remainder below zero is clamped to 0, making poll return at once. Error and hang-up
        // conditions also count as ready.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return ready > 0;
    }
}

// Non-blocking connect bounded by `milliseconds`; the socket is left
// non-blocking.
bool BoundedConnect(int fd, const sockaddr_in& address, std::uint32_t milliseconds) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Connect can finish immediately, which is common on loopback.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        return true;
    }
    if (errno != EINPROGRESS || !WaitFor(fd, POLLOUT, milliseconds)) {
        return false;
    }
    int error = 0;
    socklen_t length = sizeof(error);
    // Writability only means the connect finished; SO_ERROR tells whether it succeeded, for
    // example giving ECONNREFUSED.
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

}  // namespace

bool CanBindLoopbackPort(std::uint16_t port) {
    // Linux refuses a second bind on a port someone listens on, also on
    // 0.0.0.0, which is what SO_EXCLUSIVEADDRUSE gives on Windows.
    Socket socket;
    // The socket is bound but never listens and is closed on return, so the answer holds only for
    // the moment of the call.
    if (socket.fd() < 0) {
        return false;
    }
    const sockaddr_in address = LoopbackAddress(port);
    return ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

std::uint16_t PickFreeLoopbackPort() {
    Socket socket;
    if (socket.fd() < 0) {
        return 0;
    }
    // Port 0 lets the kernel choose, and getsockname reads the choice back. A return of 0 signals
    // failure, and the port is released again when the socket closes.
    sockaddr_in address = LoopbackAddress(0);
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return 0;
    }
    socklen_t length = sizeof(address);
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

bool ConnectsToLoopbackPort(std::uint16_t port, std::uint32_t milliseconds) {
    Socket socket;
    return socket.fd() >= 0 && BoundedConnect(socket.fd(), LoopbackAddress(port), milliseconds);
}

struct TcpStream::Native {
    Socket socket;
    explicit Native(int fd) : socket(fd) {}
};

TcpStream::TcpStream(std::unique_ptr<Native> native) : native_(std::move(native)) {}
TcpStream::TcpStream(TcpStream&&) noexcept = default;
TcpStream& TcpStream::operator=(TcpStream&&) noexcept = default;
TcpStream::~TcpStream() = default;

std::optional<TcpStream> TcpStream::Connect(const std::string& ipv4, std::uint16_t port,
                                            std::uint32_t milliseconds) {
    // LoopbackAddress supplies only family and port; inet_pton replaces the address, and text that
    // is not dotted IPv4 gives nullopt.
    sockaddr_in address = LoopbackAddress(port);
    if (::inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr) != 1) {
        return std::nullopt;
    }
    Socket socket;
    if (socket.fd() < 0 || !BoundedConnect(socket.fd(), address, milliseconds)) {
        return std::nullopt;
    }
    // Release passes the descriptor to Native, so the local Socket's destructor does not close it.
    return TcpStream(std::make_unique<Native>(socket.Release()));
}

bool TcpStream::SendAll(std::string_view bytes, std::uint32_t milliseconds) {
    const int fd = native_->socket.fd();
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns writing to a closed peer into an EPIPE error instead of SIGPIPE.
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        // Each wait gets the full limit again, so slow progress can take longer than milliseconds
        // in total.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            WaitFor(fd, POLLOUT, milliseconds)) {
            continue;
        }
        return false;
    }
    return true;
}

std::optional<std::size_t> TcpStream::Receive(char* buffer, std::size_t capacity,
                                              std::uint32_t milliseconds) {
    const int fd = native_->socket.fd();
    for (;;) {
        ssize_t got = ::recv(fd, buffer, capacity, 0);
        // 0 means the peer closed the connection, which is distinct from nullopt for an error or a
        // timeout.
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno == EINTR) {
            continue;
        }
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd, POLLIN, milliseconds)) {
            continue;
        }
        return std::nullopt;
    }
}

}  // namespace tarnvel::platform
