/*
 * Implements the socket calls over Winsock. SOCKET values are widened into SocketHandle, with
 * INVALID_SOCKET mapped to kNoSocket. StartSockets must succeed before any other call. Sockets are
 * created non-inheritable, so child processes do not get them. ConnectTcp gets its timeout from a
 * non-blocking connect and select, then restores blocking mode.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "tools/xray-standin/stream_socket.h"

namespace tarnvel::standin {

namespace {

SOCKET Native(SocketHandle socket) {
    return static_cast<SOCKET>(socket);
}

SocketHandle Handle(SOCKET socket) {
    return socket == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(socket);
}

// Winsock takes int lengths, so larger sizes are capped at 0x7fffffff. A single call then moves at
// most that many bytes, and SendAll's loop continues with the rest.
int Length(std::size_t size) {
    return size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
}

}  // namespace

bool StartSockets() {
    WSADATA data;
    // Requests Winsock version 2.2 and returns false when it cannot be started.
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

SocketHandle ListenTcp(const std::string& address, std::uint16_t port) {
    const SOCKET fd = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (fd == INVALID_SOCKET) {
        return kNoSocket;
    }
    // Exclusive, as Windows servers bind: a busy port fails instead of
    // being shared.
    BOOL yes = TRUE;
    ::setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                 sizeof(yes));
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = ::htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)) != 0 ||
        ::listen(fd, 64) != 0) {
        ::closesocket(fd);
        return kNoSocket;
    }
    return Handle(fd);
}

SocketHandle AcceptClient(SocketHandle listener) {
    for (;;) {
        const SOCKET client = ::accept(Native(listener), nullptr, nullptr);
        if (client != INVALID_SOCKET) {
            return Handle(client);
        }
        const int error = ::WSAGetLastError();
        // Interruptions, connection resets and WSAEWOULDBLOCK are retried. Any other error ends
        // the caller's accept loop.
        if (error != WSAEINTR && error != WSAECONNRESET && error != WSAEWOULDBLOCK) {
            return kNoSocket;
        }
    }
}

SocketHandle ConnectTcp(const std::string& host, std::uint16_t port, int milliseconds) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return kNoSocket;
    }
    sockaddr_in address = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
    ::freeaddrinfo(found);
    address.sin_port = ::htons(port);
    const SOCKET fd = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (fd == INVALID_SOCKET) {
        return kNoSocket;
    }
    u_long nonBlocking = 1;
    ::ioctlsocket(fd, FIONBIO, &nonBlocking);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // Winsock reports a pending connect as WSAEWOULDBLOCK, where POSIX reports EINPROGRESS.
    if (rc != 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(fd, &writable);
        FD_SET(fd, &failed);
        // The limit splits milliseconds into seconds and microseconds: 3000 gives {3, 0} and 1500
        // gives {1, 500000}. Winsock ignores select's first argument. A refused connect shows up
        // in the failed set, so success requires a writable socket and SO_ERROR 0.
        timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
        int error = 0;
        int length = sizeof(error);
        rc = ::select(0, nullptr, &writable, &failed, &limit) == 1 && FD_ISSET(fd, &writable) &&
                     ::getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                                  &length) == 0 &&
                     error == 0
                 ? 0
                 : -1;
    }
    if (rc != 0) {
        ::closesocket(fd);
        return kNoSocket;
    }
    // Turns blocking mode back on, so the returned socket blocks as the header promises.
    u_long blocking = 0;
    ::ioctlsocket(fd, FIONBIO, &blocking);
    return Handle(fd);
}

long ReceiveSome(SocketHandle socket, void* buffer, std::size_t size) {
    // Returns recv's result unchanged: 0 at end of stream and SOCKET_ERROR (-1) on error, with no
    // retry loop.
    return ::recv(Native(socket), static_cast<char*>(buffer), Length(size), 0);
}

bool SendAll(SocketHandle socket, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // Windows has no SIGPIPE, so no flag is needed; a send to a closed peer simply fails.
        const int sent = ::send(Native(socket), bytes, Length(size), 0);
        if (sent <= 0) {
            return false;
        }
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void ShutdownBoth(SocketHandle socket) {
    ::shutdown(Native(socket), SD_BOTH);
}

void CloseSocket(SocketHandle socket) {
    ::closesocket(Native(socket));
}

}  // namespace tarnvel::standin
