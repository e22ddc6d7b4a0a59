/*
 * Builds framed requests and a connected socket pair, so tests can hand the server end to code
 * under test as a PipeStream while driving the client end with plain send and recv. A request is a
 * little-endian command word, a little-endian payload-length word, then the payload. ReadReply
 * expects the same framing back: a 4-byte little-endian length followed by that many bytes. The
 * destructor closes only the client descriptor; the server end lives in its unique_ptr and goes
 * away with it.
 */
#pragma once
// The client side of a test connection: raw bytes in, the framed reply out.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/host/socket_stream.h"
#include "platform/pipe_stream.h"

namespace tarnvel::testing {

// Least significant byte first: for example, 0x01020304 becomes the bytes 04 03 02 01.
inline std::string Word(std::uint32_t value) {
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
    return bytes;
}

inline std::string Request(std::uint32_t command, const std::string& payload) {
    return Word(command) + Word(static_cast<std::uint32_t>(payload.size())) + payload;
}

// A connected socket pair: the server end as a pipe stream, the client end
// as a plain descriptor.
class SocketPair {
  public:
    SocketPair() {
        int fds[2] = {-1, -1};
        // If socketpair fails, server_ stays null and client_ stays -1.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            server_ = platform::host::MakeSocketStream(fds[0]);
            client_ = fds[1];
        }
    }
    ~SocketPair() { CloseClient(); }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    platform::PipeStream& server() { return *server_; }

    bool Send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // MSG_NOSIGNAL makes a closed peer return an error here instead of raising SIGPIPE; a
            // zero or negative result ends the send.
            ssize_t sent = ::send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(sent);
        }
        return true;
    }

    // The reply text, or empty when the server closed without a whole reply.
    std::optional<std::string> ReadReply() {
        std::string length;
        if (!ReadBytes(4, length)) {
            return std::nullopt;
        }
        std::uint32_t size = 0;
        // Assembles the length from the last byte down, which undoes Word's little-endian order.
        for (int i = 3; i >= 0; --i) {
            size = (size << 8) | static_cast<unsigned char>(length[i]);
        }
        std::string text;
        if (!ReadBytes(size, text)) {
            return std::nullopt;
        }
        return text;
    }

    void CloseClient() {
        if (client_ >= 0) {
            ::close(client_);
            client_ = -1;
        }
    }

  private:
    bool ReadBytes(std::size_t count, std::string& out) {
        out.resize(count);
        std::size_t done = 0;
        while (done < count) {
            ssize_t got = ::recv(client_, out.data() + done, count - done, 0);
            // recv returns 0 when the peer has closed, which counts as a failure just like an
            // error.
            if (got <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

    std::unique_ptr<platform::PipeStream> server_;
    int client_ = -1;
};

}  // namespace tarnvel::testing
