/*
 * Works with TCP over IPv4 loopback: probing whether a loopback port can be bound or connected to,
 * picking a free port, and a stream that sends and receives with per-wait timeouts. Each public
 * call holds its own Winsock start-up for its lifetime, declared before the socket so the socket
 * closes before Winsock is cleaned up. Connects are made non-blocking and bounded by select, and
 * the stream keeps that non-blocking socket, so its send and receive wait with select whenever
 * Winsock reports that the call would block.
 */
#include "platform/loopback_socket.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <utility>

#include "platform/win32/windows_api.h"

namespace tarnvel::platform {

// WSAStartup 2.2 / WSACleanup.
SocketLibrary::SocketLibrary() {
    WSADATA data{};
    ok_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

SocketLibrary::~SocketLibrary() {
    if (ok_) {
        WSACleanup();
    }
}

namespace {

// Owns one TCP socket and closes it on destruction; the default constructor opens a new one, which
// is INVALID_SOCKET when creation fails.
class Socket {
  public:
    Socket() : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
    explicit Socket(SOCKET socket) : socket_(socket) {}
    ~Socket() {
        if (socket_ != INVALID_SOCKET) {
            closesocket(socket_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    [[nodiscard]] SOCKET get() const { return socket_; }
    [[nodiscard]] bool valid() const { return socket_ != INVALID_SOCKET; }
    // Release hands the socket out without closing it; Reset closes the current one before taking
    // the new one.
    SOCKET Release() { return std::exchange(socket_, INVALID_SOCKET); }
    void Reset(SOCKET socket) {
        if (socket_ != INVALID_SOCKET) {
            closesocket(socket_);
        }
        socket_ = socket;
    }

  private:
    SOCKET socket_;
};

sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// select() for one socket; true when it became ready (or, for a connect, when
// it failed: `failed` tells which).
bool WaitFor(SOCKET socket, bool write, std::uint32_t milliseconds, bool* failed = nullptr) {
    fd_set ready;
    fd_set errors;
    FD_ZERO(&ready);
    FD_ZERO(&errors);
    FD_SET(socket, &ready);
    FD_SET(socket, &errors);
    // Milliseconds split into seconds and microseconds, so 1500 becomes 1 second and 500000
    // microseconds.
    timeval limit{static_cast<long>(milliseconds / 1000),
                  static_cast<long>((milliseconds % 1000) * 1000)};
    // Winsock ignores the first argument. A pending connect reports success through the write set
    // and failure through the error set, which is why both are watched.
    const int count =
        select(0, write ? nullptr : &ready, write ? &ready : nullptr, &errors, &limit);
    if (failed != nullptr) {
        *failed = count > 0 && FD_ISSET(socket, &errors);
    }
    return count > 0 && FD_ISSET(socket, &ready);
}

// A connect to a closed loopback port is retried by Windows for about two
// seconds and SO_SNDTIMEO does not bound it: connect non-blocking and wait.
bool BoundedConnect(SOCKET socket, const sockaddr_in& address, std::uint32_t milliseconds) {
    u_long nonBlocking = 1;
    // The socket stays non-blocking after this, including for a stream built on it.
    ioctlsocket(socket, FIONBIO, &nonBlocking);
    if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        return true;
    }
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
        return false;
    }
    bool failed = false;
    // A connect that neither succeeds nor fails within the time counts as failed.
    return WaitFor(socket, true, milliseconds, &failed) && !failed;
}

}  // namespace

bool CanBindLoopbackPort(std::uint16_t port) {
    SocketLibrary library;
    if (!library.ok()) {
        return false;
    }
    Socket socket;
    if (!socket.valid()) {
        return false;
    }
    // Without exclusive use a bind to 127.0.0.1 succeeds next to a listener
    // on 0.0.0.0 of the same port.
    BOOL exclusive = TRUE;
    setsockopt(socket.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&exclusive), sizeof(exclusive));
    const sockaddr_in address = LoopbackAddress(port);
    return bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

std::uint16_t PickFreeLoopbackPort() {
    SocketLibrary library;
    if (!library.ok()) {
        return 0;
    }
    Socket socket;
    if (!socket.valid()) {
        return 0;
    }
    // Port 0 lets the system choose; the socket closes on return, so the port is not held for the
    // caller, and 0 means no port was found.
    sockaddr_in address = LoopbackAddress(0);
    if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return 0;
    }
    int length = sizeof(address);
    if (getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

bool ConnectsToLoopbackPort(std::uint16_t port, std::uint32_t milliseconds) {
    SocketLibrary library;
    Socket socket;
    return library.ok() && socket.valid() &&
           BoundedConnect(socket.get(), LoopbackAddress(port), milliseconds);
}

struct TcpStream::Native {
    SocketLibrary library;
    Socket socket;
    explicit Native(SOCKET s) : socket(s) {}
};

TcpStream::TcpStream(std::unique_ptr<Native> native) : native_(std::move(native)) {}
TcpStream::TcpStream(TcpStream&&) noexcept = default;
TcpStream& TcpStream::operator=(TcpStream&&) noexcept = default;
TcpStream::~TcpStream() = default;

std::optional<TcpStream> TcpStream::Connect(const std::string& ipv4, std::uint16_t port,
                                            std::uint32_t milliseconds) {
    // The Winsock start-up inside Native lives as long as the stream, so the socket stays usable
    // after Connect returns.
    auto native = std::make_unique<Native>(INVALID_SOCKET);
    if (!native->library.ok()) {
        return std::nullopt;
    }
    // The loopback helper only supplies family and port; the address is replaced by the parsed
    // text, and text that isn't a dotted IPv4 address fails.
    sockaddr_in address = LoopbackAddress(port);
    if (inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr) != 1) {
        return std::nullopt;
    }
    Socket socket;
    if (!socket.valid() || !BoundedConnect(socket.get(), address, milliseconds)) {
        return std::nullopt;
    }
    native->socket.Reset(socket.Release());
    return TcpStream(std::move(native));
}

bool TcpStream::SendAll(std::string_view bytes, std::uint32_t milliseconds) {
    const SOCKET socket = native_->socket.get();
    while (!bytes.empty()) {
        // send takes an int length, so at most 65536 bytes go per call: 100000 bytes go as 65536
        // then 34464, or in smaller pieces if send takes less.
        const int chunk = bytes.size() > 65536 ? 65536 : static_cast<int>(bytes.size());
        const int sent = send(socket, bytes.data(), chunk, 0);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<size_t>(sent));
            continue;
        }
        // The timeout bounds each wait for buffer space, not the whole send; a send that returns 0
        // ends with false.
        if (sent == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK &&
            WaitFor(socket, true, milliseconds)) {
            continue;
        }
        return false;
    }
    return true;
}

std::optional<std::size_t> TcpStream::Receive(char* buffer, std::size_t capacity,
                                              std::uint32_t milliseconds) {
    const SOCKET socket = native_->socket.get();
    const int want = capacity > 65536 ? 65536 : static_cast<int>(capacity);
    for (;;) {
        const int got = recv(socket, buffer, want, 0);
        // A return of 0 means the peer closed the connection and is reported as zero bytes rather
        // than nullopt.
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (WSAGetLastError() == WSAEWOULDBLOCK && WaitFor(socket, false, milliseconds)) {
            continue;
        }
        return std::nullopt;
    }
}

}  // namespace tarnvel::platform
