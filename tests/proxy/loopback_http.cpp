/*
 * Loopback test networking on 127.0.0.1. LoopbackHttpServer listens on a kernel-chosen port and
 * serves one client at a time on its own thread. It reads the headers plus a Content-Length body,
 * answers with the fixed body and closes. The destructor raises ending_ and joins; the thread sees
 * it at its next 100 ms poll. FetchThroughSocks does a SOCKS5 no-authentication handshake and an
 * IPv4 CONNECT to the HTTP port, sends a POST, and collects the answer until the server closes or
 * is silent for 5 s. HeldLoopbackPort keeps a listening socket open so that a port stays taken.
 */
#include "tests/proxy/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace tarnvel::testing {

namespace {

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Both port and address go into network byte order.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Port 0 lets the kernel pick a free port. On any failure the socket is closed and -1 returned, so
// callers test only for a negative result.
int ListenOn(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, 16) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        // A zero-byte send is also treated as failure, so the loop cannot spin without progress.
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads exactly `count` bytes, waiting at most 5 s for each piece.
bool ReadExactly(int fd, char* buffer, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 5000) <= 0) {
            return false;
        }
        const ssize_t n = ::recv(fd, buffer + got, count - got, 0);
        // A peer that closes (recv returns 0) before count bytes arrive is a failure.
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(std::string body) : body_(std::move(body)) {
    // If listening fails, port_ stays 0 and Serve returns at once.
    listener_ = ListenOn(0);
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    if (listener_ >= 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
        port_ = ntohs(bound.sin_port);
    }
    // Started last, so Serve sees listener_ already set.
    thread_ = std::thread(&LoopbackHttpServer::Serve, this);
}

LoopbackHttpServer::~LoopbackHttpServer() {
    ending_ = true;
    thread_.join();
    if (listener_ >= 0) {
        ::close(listener_);
    }
}

void LoopbackHttpServer::Serve() {
    while (!ending_ && listener_ >= 0) {
        pollfd entry{listener_, POLLIN, 0};
        // The 100 ms timeout bounds how long the loop can go without rechecking ending_.
        if (::poll(&entry, 1, 100) <= 0) {
            continue;
        }
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        // The request: its headers, then as many bytes as Content-Length says.
        std::string request;
        std::array<char, 4096> buffer{};
        for (;;) {
            const std::size_t headersEnd = request.find("\r\n\r\n");
            if (headersEnd != std::string::npos) {
                const std::size_t field = request.find("Content-Length: ");
                const std::size_t length =
                    field < headersEnd ? std::stoul(request.substr(field + 16)) : 0;
                if (request.size() >= headersEnd + 4 + length) {
                    break;
                }
            }
            pollfd wait{client, POLLIN, 0};
            if (::poll(&wait, 1, 5000) <= 0) {
                // A timeout or closed client ends reading, but the client is still answered below.
                break;
            }
            const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                break;
            }
            request.append(buffer.data(), static_cast<std::size_t>(n));
        }
        // An HTTP/1.0 reply followed by a close, so the client reads until end of stream.
        SendAll(client, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                            "\r\n\r\n" + body_);
        ::close(client);
    }
}

std::optional<std::string> FetchThroughSocks(std::uint16_t socksPort, std::uint16_t httpPort,
                                             std::size_t uploadBytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in proxy = Loopback(socksPort);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&proxy), sizeof(proxy)) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return std::nullopt;
    }
    std::optional<std::string> answer;
    char reply[10] = {};
    const std::string connect = {5,
                                 1,
                                 0,
                                 1,
                                 127,
                                 0,
                                 0,
                                 1,
                                 static_cast<char>(httpPort >> 8),
                                 static_cast<char>(httpPort & 0xff)};
    // The greeting offers only "no authentication", and the server must choose it. The CONNECT
    // reply is read as 10 bytes, its size for an IPv4 bound address, and its second byte must be 0
    // for success.
    if (SendAll(fd, std::string("\x05\x01\x00", 3)) && ReadExactly(fd, reply, 2) && reply[0] == 5 &&
        reply[1] == 0 && SendAll(fd, connect) && ReadExactly(fd, reply, 10) && reply[1] == 0 &&
        SendAll(fd, "POST / HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: " +
                        std::to_string(uploadBytes) + "\r\n\r\n" + std::string(uploadBytes, 'u'))) {
        std::string text;
        std::array<char, 4096> buffer{};
        for (;;) {
            pollfd entry{fd, POLLIN, 0};
            // Silence for 5 s ends the read like a close does; what arrived is still returned.
            if (::poll(&entry, 1, 5000) <= 0) {
                break;
            }
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                break;
            }
            text.append(buffer.data(), static_cast<std::size_t>(n));
        }
        // Once the request has gone out, an answer is returned even if it is empty; nullopt means
        // the handshake or the send failed.
        answer = text;
    }
    ::close(fd);
    return answer;
}

// fd_ is -1 when the port cannot be bound, for example when another socket already listens on it.
HeldLoopbackPort::HeldLoopbackPort(std::uint16_t port) : fd_(ListenOn(port)) {}

HeldLoopbackPort::~HeldLoopbackPort() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace tarnvel::testing
