#include "tools/xray-standin/socks_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

namespace tarnvel::standin {

namespace {

bool ReadExactly(int fd, unsigned char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t got = ::recv(fd, buffer + done, size - done, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

bool WriteAll(int fd, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

void Relay(int client, int remote, TrafficCounters& counters) {
    pollfd fds[2] = {{client, POLLIN, 0}, {remote, POLLIN, 0}};
    std::vector<char> buffer(16384);
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            ssize_t got = ::recv(fds[i].fd, buffer.data(), buffer.size(), 0);
            if (got <= 0) {
                return;
            }
            if (!WriteAll(fds[1 - i].fd, buffer.data(), static_cast<size_t>(got))) {
                return;
            }
            (i == 0 ? counters.uplink : counters.downlink) += static_cast<std::uint64_t>(got);
        }
    }
}

void ServeClient(int client, TrafficCounters& counters) {
    unsigned char head[262];
    // Greeting: version, method count, methods; only "no authentication".
    if (!ReadExactly(client, head, 2) || head[0] != 5 || !ReadExactly(client, head + 2, head[1])) {
        ::close(client);
        return;
    }
    const unsigned char choice[2] = {5, 0};
    unsigned char request[4];
    if (!WriteAll(client, choice, 2) || !ReadExactly(client, request, 4) || request[1] != 1) {
        ::close(client);
        return;
    }
    std::string host;
    if (request[3] == 1 && ReadExactly(client, head, 4)) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, head, text, sizeof(text));
        host = text;
    } else if (request[3] == 3 && ReadExactly(client, head, 1) &&
               ReadExactly(client, head + 1, head[0])) {
        host.assign(reinterpret_cast<char*>(head + 1), head[0]);
    } else {
        ::close(client);
        return;
    }
    unsigned char portBytes[2];
    if (!ReadExactly(client, portBytes, 2)) {
        ::close(client);
        return;
    }
    const auto port = static_cast<std::uint16_t>((portBytes[0] << 8) | portBytes[1]);
    const int remote = ConnectTcp(host, port, 5000);
    unsigned char reply[10] = {
        5, static_cast<unsigned char>(remote >= 0 ? 0 : 5), 0, 1, 0, 0, 0, 0, 0, 0};
    if (WriteAll(client, reply, sizeof(reply)) && remote >= 0) {
        Relay(client, remote, counters);
    }
    if (remote >= 0) {
        ::close(remote);
    }
    ::close(client);
}

}  // namespace

int ListenTcp(const std::string& listenAddress, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, listenAddress.c_str(), &address.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void ServeSocks(int listener, TrafficCounters& counters) {
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;
        }
        std::thread([client, &counters] { ServeClient(client, counters); }).detach();
    }
}

int ConnectTcp(const std::string& host, std::uint16_t port, int milliseconds) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return -1;
    }
    sockaddr_in address = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
    ::freeaddrinfo(found);
    address.sin_port = htons(port);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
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
        return -1;
    }
    ::fcntl(fd, F_SETFL, 0);
    return fd;
}

}  // namespace tarnvel::standin
