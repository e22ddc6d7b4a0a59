/*
 * Sets up and drives a whole installed service on a TempMachine for reliability tests. The
 * constructor initialises the machine, copies the service, tarnvelctl, a core and tun2socks into
 * an install folder, and starts a v2ray VPN server in front of web_. It then writes a VPN client
 * configuration and a proxy client configuration. Start is Launch followed by WaitUntilServing,
 * and Stop sends SIGTERM and waits. WaitForExit records the exit code and standard error, so both
 * survive the reset of service_. Every command goes through a separate tarnvelctl process;
 * StartSession keeps its owner alive until ReleaseOwner closes that owner's input.
 */
#include "tests/reliability/installed_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "platform/system_proxy.h"
#include "tests/support/loopback_port.h"

namespace tarnvel::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The same id goes into the VPN client and server configurations; vmess accepts the client only
// when the two match.
constexpr const char* kUserId = "6c1f1b2e-3d4a-4f5b-8c6d-7e8f9a0b1c2d";

// Makes one connect attempt to a host given in host byte order; true only if the connection was
// accepted.
bool Accepts(std::uint32_t host, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host);
    address.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

const char* ModeName(SessionMode mode) {
    return mode == SessionMode::Vpn ? "vpn" : "proxy";
}

InstalledService::InstalledService(const TempMachine& machine)
    : machine_(machine), install_(machine.Path("install")) {
    // The result of init is not checked; a failure would surface later, when the service starts.
    TestProcess init(BinaryPath("tarnvel-winsim"), {"init"});
    init.Wait(30s);
    fs::create_directories(install_);
    const auto copy = [&](const std::string& from, const std::string& name) {
        fs::copy_file(from, fs::path(install_) / name, fs::copy_options::overwrite_existing);
    };
    copy(BinaryPath("tarnvel_tunnel_service"), "tarnvel_tunnel_service");
    copy(BinaryPath("tarnvelctl"), "tarnvelctl");
    // The core that VPN and proxy sessions both find next to the service: it
    // gives Debian's v2ray the statistics inbound Xray would serve on its
    // "api" address, then becomes v2ray through the adapter.
    copy(TARNVEL_API_LISTEN_CORE, "xray.exe");
    copy(StandinPath("tun2socks.exe"), "tun2socks.exe");
    for (const char* name : {"geoip.dat", "geosite.dat"}) {
        std::ofstream(fs::path(install_) / name) << "data\n";
    }
    std::ofstream(fs::path(install_) / "wintun.dll") << "wintun stand-in\n";

    StartVpnServer();
    // The port is free only at this moment; it becomes the VPN client's SOCKS inbound.
    const std::uint16_t vpnSocks = FreeLoopbackPort();
    vpnConfig_ = WriteConfig(
        "vpn-client.json",
        R"({"tarnvelMeta": {"panelHost": "127.0.0.5", "directDomains": ["127.0.0.6"],)"
        R"( "bypassSubnets": ["198.51.100.0/24"]},)"
        R"( "log": {"loglevel": "warning"},)"
        R"( "inbounds": [{"tag": "socks-in", "listen": "127.0.0.1", "port": )" +
            std::to_string(vpnSocks) +
            R"(, "protocol": "socks", "settings": {"auth": "noauth", "udp": false}}],)"
            R"( "outbounds": [{"tag": "proxy", "protocol": "vmess", "settings": {"vnext": [)"
            R"({"address": "127.0.0.2", "port": )" +
            std::to_string(vpnServerPort_) + R"(, "users": [{"id": ")" + kUserId +
            R"(", "alterId": 0}]}]}},)"
            R"( {"tag": "direct", "protocol": "freedom", "settings": {}}],)"
            R"( "routing": {"rules": []}})");
    const std::uint16_t proxySocks = FreeLoopbackPort();
    proxyConfig_ = WriteConfig(
        "proxy-client.json",
        R"({"log": {"loglevel": "warning"}, "inbounds": [{"tag": "in_proxy", "listen": )"
        R"("127.0.0.1", "port": )" +
            std::to_string(proxySocks) +
            R"(, "protocol": "socks", "settings": {"udp": false}}],)"
            R"( "outbounds": [{"tag": "direct", "protocol": "freedom"}]})");
}

// SIGKILL ends even a service that hangs, so destroying the object never waits on a graceful
// shutdown.
InstalledService::~InstalledService() {
    if (service_) {
        service_->Kill(SIGKILL);
        service_->Wait(10s);
    }
}

// The server's freedom outbound redirects every connection to web_, so any destination reached
// through the tunnel lands on the local HTTP server.
void InstalledService::StartVpnServer() {
    vpnServerPort_ = FreeLoopbackPort();
    const std::string config = WriteConfig(
        "vpn-server.json",
        R"({"log": {"loglevel": "warning"}, "inbounds": [{"listen": "127.0.0.2", "port": )" +
            std::to_string(vpnServerPort_) +
            R"(, "protocol": "vmess", "settings": {"clients": [{"id": ")" + kUserId +
            R"(", "alterId": 0}]}}], "outbounds": [{"protocol": "freedom",)"
            R"( "settings": {"redirect": "127.0.0.1:)" +
            std::to_string(web_.port()) + R"("}}]})");
    // Not part of the machine: an empty root keeps it out of the census of
    // the machine's processes.
    vpnServer_ =
        std::make_unique<TestProcess>("/usr/bin/v2ray", std::vector<std::string>{"-config", config},
                                      std::vector<std::string>{"TARNVEL_WINSIM_ROOT="});
    // Polls until the VPN server accepts on the address its configuration listens on, or 10 s
    // pass.
    WaitUntil([&] { return Accepts(0x7F000002, vpnServerPort_); }, 10s);
}

std::string InstalledService::WriteConfig(const std::string& name, const std::string& text) const {
    const std::string path = machine_.Path(name);
    std::ofstream(path) << text << "\n";
    return path;
}

bool InstalledService::Start() {
    Launch();
    return WaitUntilServing();
}

void InstalledService::Launch() {
    // The documentation address reaches the HTTP server only through the
    // tunnel and the VPN server's redirect.
    exitCode_.reset();
    const std::string probe =
        "http://203.0.113.80:" + std::to_string(web_.port()) + "/generate_204";
    service_ = std::make_unique<TestProcess>(
        install_ + "/tarnvel_tunnel_service", std::vector<std::string>{},
        std::vector<std::string>{"TARNVEL_WINSIM_SCM=1",
                                 std::string("TARNVEL_TEST_CORE=") + TARNVEL_V2RAY_ADAPTER,
                                 "TARNVEL_WINSIM_PROBE_URL_PRIMARY=" + probe,
                                 "TARNVEL_WINSIM_PROBE_URL_SECONDARY=" + probe});
}

// Pings every 50 ms for up to 30 s. A service that exits early ends the wait at once with false
// instead of running out the clock.
bool InstalledService::WaitUntilServing() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Ctl({"ping"}).exitCode == 0) {
            return true;
        }
        if (WaitForExit(0ms)) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Returns nullopt when no service is running, or when it has not exited within 60 s.
std::optional<int> InstalledService::Stop() {
    if (!service_) {
        return std::nullopt;
    }
    service_->Kill(SIGTERM);
    return WaitForExit(60s);
}

// Once the service has gone, this returns the remembered code. A 0 ms limit turns it into a check
// that does not block. Standard error is saved on every call, so ServiceOutput still has it after
// the reset.
std::optional<int> InstalledService::WaitForExit(std::chrono::milliseconds limit) {
    if (!service_) {
        return exitCode_;
    }
    const std::optional<int> code = service_->Wait(limit);
    serviceOutput_ = service_->Stderr();
    if (code) {
        exitCode_ = code;
        service_.reset();
    }
    return code;
}

int InstalledService::pid() const {
    return service_ ? service_->pid() : -1;
}

std::string InstalledService::ServiceOutput() {
    if (service_) {
        serviceOutput_ = service_->Stderr();
    }
    return serviceOutput_;
}

CtlResult InstalledService::Ctl(const std::vector<std::string>& arguments) {
    TestProcess ctl(install_ + "/tarnvelctl", arguments);
    CtlResult result;
    // -1 stands for a tarnvelctl that did not finish within 60 s.
    result.exitCode = ctl.Wait(60s).value_or(-1);
    result.output = ctl.Stdout();
    if (service_) {
        service_->Stderr();  // keeps the service's output pipe from filling
    }
    return result;
}

// The pattern needs "running" directly followed by "tunnel". On any other reply, or a non-zero
// exit, the status stays default-constructed; the first field is set true only after a successful
// parse.
ServiceStatus InstalledService::Status() {
    static const std::regex flags(R"re("running":(true|false),"tunnel":(true|false))re");
    const CtlResult reply = Ctl({"status", "--json"});
    std::smatch match;
    ServiceStatus status;
    if (reply.exitCode == 0 && std::regex_search(reply.output, match, flags)) {
        status = {true, match[1] == "true", match[2] == "true"};
    }
    return status;
}

std::unique_ptr<TestProcess> InstalledService::CtlInBackground(
    const std::vector<std::string>& arguments) {
    return std::make_unique<TestProcess>(install_ + "/tarnvelctl", arguments);
}

std::unique_ptr<TestProcess> InstalledService::StartSession(SessionMode mode) {
    std::vector<std::string> arguments{"start"};
    if (mode == SessionMode::Proxy) {
        arguments.push_back("--proxy");
    }
    // --hold keeps the owner process running after its reply, so the session has a living owner.
    arguments.push_back("--hold");
    arguments.push_back(mode == SessionMode::Vpn ? vpnConfig_ : proxyConfig_);
    auto owner = CtlInBackground(arguments);
    // The reply line comes before the owner starts to wait on its input; an
    // owner that exits has had no reply.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The loop ends at the first complete line, when the owner exits, or after 60 s.
    while (owner->Stdout().find('\n') == std::string::npos && !owner->Wait(50ms) &&
           std::chrono::steady_clock::now() < deadline) {
    }
    // Any reply that does not begin with "OK", including no reply at all, releases the owner and
    // yields nullptr.
    if (owner->Stdout().rfind("OK", 0) != 0) {
        ReleaseOwner(*owner);
        return nullptr;
    }
    return owner;
}

std::optional<int> InstalledService::ReleaseOwner(TestProcess& owner) {
    // Closing standard input lets a held owner finish; its exit code is returned, or nullopt after
    // 30 s.
    owner.CloseStdin();
    return owner.Wait(30s);
}

bool InstalledService::SystemProxySet() {
    const auto proxy = platform::ReadPerConnectionProxy();
    // Only the flags are checked, not which port the proxy names.
    return proxy.has_value() && proxy->flags == 3;  // direct | proxy
}

}  // namespace tarnvel::testing
