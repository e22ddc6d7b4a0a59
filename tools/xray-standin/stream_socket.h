#pragma once
// The few TCP calls the stand-in makes, over POSIX sockets or Winsock, so
// one stand-in serves the host tests and the Windows build under Wine.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnvel::standin {

// A socket descriptor (int) or SOCKET, widened; kNoSocket when there is none.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// Winsock needs starting once per process; nothing on POSIX.
bool StartSockets();

// A listening IPv4 TCP socket on address:port; kNoSocket on failure.
SocketHandle ListenTcp(const std::string& address, std::uint16_t port);

// The next client of `listener`; kNoSocket once the listener is unusable.
SocketHandle AcceptClient(SocketHandle listener);

// Connects to host:port (name or IPv4) within `milliseconds`; kNoSocket on
// failure. The returned socket blocks.
SocketHandle ConnectTcp(const std::string& host, std::uint16_t port, int milliseconds);

// Bytes received (at most `size`); 0 at the end of the stream, below 0 on
// error.
long ReceiveSome(SocketHandle socket, void* buffer, std::size_t size);

// Sends every byte; false when the peer is gone.
bool SendAll(SocketHandle socket, const void* data, std::size_t size);

// Ends both directions, waking a thread blocked in ReceiveSome.
void ShutdownBoth(SocketHandle socket);

void CloseSocket(SocketHandle socket);

}  // namespace tarnvel::standin
