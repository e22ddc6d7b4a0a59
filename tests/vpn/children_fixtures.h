#pragma once
// Fixtures shared by the children tests: captured standard error, the tunnel
// log's text, shell-script children, a local HTTP server and the stand-ins.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace tarnvel::testing {

// Redirects this process's standard error (fd 2) into a file while alive.
class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    [[nodiscard]] std::string Text() const;

  private:
    int saved_ = -1;
    std::string path_;
};

// The current tunnel log of the emulated machine, or "".
std::string TunnelLogText();

// Writes an executable "#!/bin/sh" script.
void WriteScript(const std::string& path, const std::string& body);

// Polls `condition` every 10 ms for up to `limit`.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

// Path of a test stand-in: "xray.exe", "tun2socks.exe" or "v2ray/xray.exe".
std::string StandinPath(const std::string& name);

// Answers every connection on 127.0.0.1 with `answer` (default a 204 reply)
// after reading the request's first bytes; counts the connections.
class LocalHttpServer {
  public:
    explicit LocalHttpServer(std::string answer = "HTTP/1.1 204 No Content\r\n\r\n");
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;
    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] int connections() const { return connections_.load(); }
    [[nodiscard]] std::string Url(const std::string& path = "/generate_204") const;

  private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::string answer_;
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tarnvel::testing
