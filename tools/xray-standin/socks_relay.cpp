/*
 * Serves SOCKS5 CONNECT clients, each on its own detached thread. ServeClient runs the handshake,
 * connects to the requested host and replies; Relay then copies in both directions until either
 * side ends. Bytes from client to remote are added to the shared uplink counter, and bytes from
 * remote to client to the downlink counter, both as atomics. A failed handshake closes the client
 * without any reply.
 */
#include "tools/xray-standin/socks_relay.h"

#include <string>
#include <thread>
#include <vector>

namespace tarnvel::standin {

namespace {

// Loops over short reads. It returns false at end of stream or on an error, and the buffer may
// then be partly filled.
bool ReadExactly(SocketHandle socket, unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const long got = ReceiveSome(socket, buffer + done, size - done);
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Copies `from` to `to` until either side ends, then ends both so the copy
// in the other direction wakes up too.
void Copy(SocketHandle from, SocketHandle to, std::atomic<std::uint64_t>& counter) {
    std::vector<char> buffer(16384);
    for (;;) {
        const long got = ReceiveSome(from, buffer.data(), buffer.size());
        if (got <= 0 || !SendAll(to, buffer.data(), static_cast<std::size_t>(got))) {
            break;
        }
        // A chunk is counted only after it was fully sent, so the counters hold bytes delivered to
        // the other socket.
        counter += static_cast<std::uint64_t>(got);
    }
    ShutdownBoth(from);
    ShutdownBoth(to);
}

// The downstream copy runs on a new thread while the calling thread copies upstream. The join
// ensures the sockets are closed only after neither copy uses them.
void Relay(SocketHandle client, SocketHandle remote, TrafficCounters& counters) {
    std::thread downstream(Copy, remote, client, std::ref(counters.downlink));
    Copy(client, remote, counters.uplink);
    downstream.join();
}

// The address of a CONNECT request: IPv4 or a domain name.
bool ReadDestination(SocketHandle client, unsigned char addressType, std::string& host) {
    unsigned char bytes[256];
    if (addressType == 1 && ReadExactly(client, bytes, 4)) {
        host = std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
               std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
        return true;
    }
    // The domain form is a length byte followed by that many bytes, at most 1 + 255 bytes in all,
    // which fits the 256-byte buffer. Any other address type, such as 4 (IPv6), fails.
    if (addressType == 3 && ReadExactly(client, bytes, 1) &&
        ReadExactly(client, bytes + 1, bytes[0])) {
        host.assign(reinterpret_cast<char*>(bytes + 1), bytes[0]);
        return true;
    }
    return false;
}

void ServeClient(SocketHandle client, TrafficCounters& counters) {
    unsigned char head[257];
    // Greeting: version, method count, methods; only "no authentication".
    const unsigned char choice[2] = {5, 0};
    unsigned char request[4];
    std::string host;
    unsigned char portBytes[2];
    // head holds the 2 header bytes plus up to 255 methods. The offered methods are read but never
    // examined, and "no authentication" is always chosen. request[1] must be 1 (CONNECT), and the
    // order of reads follows the SOCKS5 exchange.
    if (!ReadExactly(client, head, 2) || head[0] != 5 || !ReadExactly(client, head + 2, head[1]) ||
        !SendAll(client, choice, 2) || !ReadExactly(client, request, 4) || request[1] != 1 ||
        !ReadDestination(client, request[3], host) || !ReadExactly(client, portBytes, 2)) {
        CloseSocket(client);
        return;
    }
    // The port arrives big-endian: bytes 0x1F 0x90 give 8080.
    const auto port = static_cast<std::uint16_t>((portBytes[0] << 8) | portBytes[1]);
    const SocketHandle remote = ConnectTcp(host, port, 5000);
    // The reply is version 5, then reply code 0 on success or 5 on failure, then a reserved 0,
    // then address type 1 with a zero address and port. The reply is sent even when the connection
    // failed, and only then is the relay skipped.
    const unsigned char reply[10] = {
        5, static_cast<unsigned char>(remote != kNoSocket ? 0 : 5), 0, 1, 0, 0, 0, 0, 0, 0};
    if (SendAll(client, reply, sizeof(reply)) && remote != kNoSocket) {
        Relay(client, remote, counters);
    }
    if (remote != kNoSocket) {
        CloseSocket(remote);
    }
    CloseSocket(client);
}

}  // namespace

void ServeSocks(SocketHandle listener, TrafficCounters& counters) {
    for (;;) {
        const SocketHandle client = AcceptClient(listener);
        if (client == kNoSocket) {
            return;
        }
        std::thread([client, &counters] { ServeClient(client, counters); }).detach();
    }
}

}  // namespace tarnvel::standin
