#pragma once
// TCP sockets on the loopback interface and plain TCP streams for the data
// path probes. Every call starts and ends its own use of the socket library
// (WSAStartup 2.2 / WSACleanup on Windows).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnvel::platform {

// One use of the socket library (WSAStartup 2.2 ... WSACleanup).
class SocketLibrary {
  public:
    SocketLibrary();
    ~SocketLibrary();
    SocketLibrary(const SocketLibrary&) = delete;
    SocketLibrary& operator=(const SocketLibrary&) = delete;
    // False when the library could not be started.
    [[nodiscard]] bool ok() const { return ok_; }

  private:
    bool ok_ = false;
};

// True when a TCP socket can be bound to 127.0.0.1:port right now, with the
// port held exclusively (SO_EXCLUSIVEADDRUSE), so a listener on 0.0.0.0:port
// makes it busy. The socket is closed again at once; any failure means busy.
bool CanBindLoopbackPort(std::uint16_t port);

// Binds 127.0.0.1:0 and returns the port the system chose (getsockname); 0 on
// any failure. The port is not reserved.
std::uint16_t PickFreeLoopbackPort();

// True when a TCP connect to 127.0.0.1:port completes within `milliseconds`
// (a non-blocking connect and a bounded wait; closed again at once).
bool ConnectsToLoopbackPort(std::uint16_t port, std::uint32_t milliseconds);

// A connected TCP stream. Closed on destruction.
class TcpStream {
  public:
    struct Native;
    explicit TcpStream(std::unique_ptr<Native> native);
    TcpStream(TcpStream&&) noexcept;
    TcpStream& operator=(TcpStream&&) noexcept;
    ~TcpStream();

    // Connects to an IPv4 address in dotted form within `milliseconds`.
    static std::optional<TcpStream> Connect(const std::string& ipv4, std::uint16_t port,
                                            std::uint32_t milliseconds);

    // Sends every byte within `milliseconds`, or false.
    bool SendAll(std::string_view bytes, std::uint32_t milliseconds);

    // Waits up to `milliseconds` for bytes; the count read, 0 at the peer's
    // end of stream, empty on time-out or error.
    std::optional<std::size_t> Receive(char* buffer, std::size_t capacity,
                                       std::uint32_t milliseconds);

  private:
    std::unique_ptr<Native> native_;
};

}  // namespace tarnvel::platform
