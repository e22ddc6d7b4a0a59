#pragma once
// Loopback helpers for the proxy tests: a tiny HTTP server on 127.0.0.1 and a
// SOCKS5 client that fetches from it through a proxy port.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace tarnvel::testing {

// Answers every connection with "HTTP/1.0 200 OK" and `body`, until destroyed.
class LoopbackHttpServer {
  public:
    explicit LoopbackHttpServer(std::string body);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }

  private:
    void Serve();

    std::string body_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> ending_{false};
    std::thread thread_;
};

// SOCKS5 CONNECT (no authentication) to 127.0.0.1:socksPort for
// 127.0.0.1:httpPort, then a POST of `uploadBytes` bytes; the
// whole answer, or nothing when any step fails within 5 s.
std::optional<std::string> FetchThroughSocks(std::uint16_t socksPort, std::uint16_t httpPort,
                                             std::size_t uploadBytes = 0);

// Holds 127.0.0.1:port (listening) until destroyed; held() is false when the
// port could not be taken.
class HeldLoopbackPort {
  public:
    explicit HeldLoopbackPort(std::uint16_t port);
    ~HeldLoopbackPort();
    HeldLoopbackPort(const HeldLoopbackPort&) = delete;
    HeldLoopbackPort& operator=(const HeldLoopbackPort&) = delete;
    [[nodiscard]] bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

}  // namespace tarnvel::testing
