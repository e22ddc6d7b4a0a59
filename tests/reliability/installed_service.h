#pragma once
// The service installed as the UI installs it, on an emulated home machine:
// one folder with the service, tarnvelctl, the core (Debian's v2ray through
// its adapter), the tun2socks stand-in, the data files and wintun.dll. A VPN
// server (a second v2ray on 127.0.0.2) sends every connection to a local HTTP
// server, which is what the service's probes reach through the tunnel. The
// service runs as the emulated service control manager starts it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_machine.h"
#include "tests/support/test_process.h"
#include "tests/vpn/children_fixtures.h"

namespace tarnvel::testing {

enum class SessionMode { Vpn, Proxy };

const char* ModeName(SessionMode mode);

struct CtlResult {
    int exitCode = -1;  // -1: no exit within the time limit
    std::string output;
};

// "tarnvelctl status --json" as flags; valid is false when the reply had
// another shape or the service did not answer.
struct ServiceStatus {
    bool valid = false;
    bool running = false;
    bool tunnel = false;
};

class InstalledService {
  public:
    explicit InstalledService(const TempMachine& machine);
    ~InstalledService();
    InstalledService(const InstalledService&) = delete;
    InstalledService& operator=(const InstalledService&) = delete;

    // Starts the service process and waits until its pipe answers a ping.
    bool Start();
    // The two halves of Start: the process, then the wait for its pipe.
    void Launch();
    bool WaitUntilServing();
    // The stop control (SIGTERM); the exit code, empty on time-out.
    std::optional<int> Stop();
    // The exit code of the service process (also when an earlier call has
    // already seen the exit); empty on time-out.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit);
    [[nodiscard]] int pid() const;
    [[nodiscard]] bool running() const { return service_ != nullptr; }
    // What the service wrote to its standard error so far (drains the pipe,
    // which must not fill up during long runs).
    std::string ServiceOutput();

    CtlResult Ctl(const std::vector<std::string>& arguments);
    ServiceStatus Status();
    // tarnvelctl started without waiting for it.
    std::unique_ptr<TestProcess> CtlInBackground(const std::vector<std::string>& arguments);

    // "start [--proxy] --hold <config>": a tarnvelctl that stays as the
    // session's owner, as the UI does. Empty when the start was not accepted.
    std::unique_ptr<TestProcess> StartSession(SessionMode mode);
    // Closes the owner's input and waits for its exit code.
    static std::optional<int> ReleaseOwner(TestProcess& owner);
    // Whether the machine's system proxy points at a proxy session. The status
    // reply says "tunnel" as soon as a proxy start is accepted; the session
    // is up once its worker has launched the core and set the proxy.
    static bool SystemProxySet();

    [[nodiscard]] const std::string& installFolder() const { return install_; }
    [[nodiscard]] int vpnServerPid() const { return vpnServer_->pid(); }

  private:
    void StartVpnServer();
    std::string WriteConfig(const std::string& name, const std::string& text) const;

    const TempMachine& machine_;
    std::string install_;
    LocalHttpServer web_;
    std::unique_ptr<TestProcess> vpnServer_;
    std::uint16_t vpnServerPort_ = 0;
    std::string vpnConfig_;
    std::string proxyConfig_;
    std::unique_ptr<TestProcess> service_;
    std::string serviceOutput_;
    std::optional<int> exitCode_;
};

}  // namespace tarnvel::testing
