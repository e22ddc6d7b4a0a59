/*
 * Answers loopback port questions with real sockets and waits for Xray's SOCKS inbound. Each
 * function opens its own SocketLibrary for as long as it runs, so callers need no socket start-up
 * of their own.
 */
#include "vpn/loopback_ports.h"

#include <chrono>

#include "log/tunnel_log.h"
#include "platform/loopback_socket.h"
#include "vpn/session_wait.h"

namespace tarnvel {

namespace {

// Each connect attempt is bounded here: a refused loopback connect can take
// seconds on Windows, and socket time-outs do not bound a connect.
constexpr std::uint32_t kConnectAttemptMs = 200;

}  // namespace

bool IsLoopbackPortFree(std::uint16_t port) {
    platform::SocketLibrary library;
    // If the socket library fails to start, the port counts as busy.
    return library.ok() && platform::CanBindLoopbackPort(port);
}

std::uint16_t FindFreeLoopbackPort() {
    platform::SocketLibrary library;
    return library.ok() ? platform::PickFreeLoopbackPort() : 0;
}

bool WaitForSocksListen(std::uint16_t port, std::uint32_t limitMs, const std::atomic<bool>& running,
                        const ChildProcess* xray) {
    // Port 0 is never waited on.
    if (port == 0) {
        return false;
    }
    platform::SocketLibrary library;
    if (!library.ok()) {
        WriteTunnelLog("ERROR: WSAStartup failed while waiting for SOCKS");
        return false;
    }
    const std::string endpoint = "127.0.0.1:" + std::to_string(port);
    const auto start = std::chrono::steady_clock::now();
    bool listening = false;
    while (running.load() &&
           std::chrono::steady_clock::now() - start < std::chrono::milliseconds(limitMs)) {
        // The liveness check runs only when a child with a process handle was given, so a dead
        // Xray ends the wait early instead of at the limit.
        if (xray != nullptr && xray->process && !IsChildAlive(xray)) {
            WriteTunnelLog("ERROR: Xray exited while waiting for SOCKS listen");
            break;
        }
        // Each round costs up to 200 ms of connect attempt plus a 100 ms sleep.
        if (platform::ConnectsToLoopbackPort(port, kConnectAttemptMs)) {
            WriteTunnelLog("SOCKS listen ready on " + endpoint);
            listening = true;
            break;
        }
        if (!SleepWhileRunning(running, 100)) {
            break;
        }
    }
    // A stop that arrives right after a successful connect still returns false, without the error
    // line.
    if (listening) {
        return running.load();
    }
    WriteTunnelLog("ERROR: SOCKS not listening on " + endpoint);
    return false;
}

}  // namespace tarnvel
