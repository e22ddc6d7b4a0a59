/*
 * Implements the session fixture and two text views of the emulated machine, both read through
 * ReadMachine. SetUp gives each test a freshly initialised machine, a reset Wintun holder, a local
 * HTTP server and the probe URLs. Tests then call InstallComponents, which copies the client and
 * tun2socks into the app folder and makes it the working directory, optionally StartServer, and
 * then CreateSession. TearDown destroys the session, resets the Wintun holder, ends the server and
 * restores the working directory saved in SetUp. Snapshots taken before and after a session can be
 * compared as strings, with the kept parts filtered out.
 */
#include "tests/vpn_session/session_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/host/winsim/machine_store.h"
#include "platform/network_types.h"
#include "wintun/wintun_holder.h"

namespace tarnvel::testing {

namespace {

namespace fs = std::filesystem;
using platform::winsim::MachineState;

std::string Dotted(platform::Ipv4Address address) {
    return platform::FormatIpv4(address);
}

// Only routes of Manual origin count, so routes of any other origin in that range are still
// reported.
bool IsLanRoute(const platform::winsim::Ipv4Route& route) {
    // The LAN bypass routes of the tests all lie in 203.0.113.0/24.
    return route.origin == platform::winsim::RouteOrigin::Manual &&
           (route.destination & 0xFFFFFF00u) == 0xCB007100u;
}

}  // namespace

// Each route becomes one line, in table order, with metric= rather than the m= used in snapshot
// lines.
std::string RouteLines() {
    const MachineState machine = platform::winsim::ReadMachine();
    std::ostringstream out;
    for (const auto& route : machine.ipv4Routes) {
        out << Dotted(route.destination) << "/" << Dotted(route.mask) << " via "
            << Dotted(route.nextHop) << " if=" << route.ifIndex << " metric=" << route.routeMetric
            << "\n";
    }
    return out.str();
}

std::string MachineSnapshot(bool ignoreKept, bool recreatedTunnel) {
    const MachineState machine = platform::winsim::ReadMachine();
    std::ostringstream out;
    for (const auto& route : machine.ipv4Routes) {
        if (ignoreKept && IsLanRoute(route)) {
            continue;
        }
        out << "route " << Dotted(route.destination) << "/" << Dotted(route.mask) << " via "
            << Dotted(route.nextHop) << " if=" << route.ifIndex << " m=" << route.routeMetric
            << "\n";
    }
    for (const auto& adapter : machine.adapters) {
        // The tunnel adapter is recognised by a name that starts with Tarnvel.
        const bool tunnel = adapter.name.rfind("Tarnvel", 0) == 0;
        out << "adapter " << adapter.name;
        if (!(recreatedTunnel && tunnel)) {
            out << " if=" << adapter.ifIndex;
        }
        out << " present=" << adapter.present << " enabled=" << adapter.adminEnabled;
        for (const auto& prefix : adapter.ipv4Addresses) {
            out << " addr=" << Dotted(prefix.address) << "/" << prefix.prefixLength;
        }
        // What a stop leaves on the persistent tunnel adapter (its DNS servers
        // and metric) stays by design; a manual metric stored beside an
        // automatic one is never used.
        if (!(ignoreKept && tunnel)) {
            for (const auto dns : adapter.EffectiveDnsServers()) {
                out << " dns=" << Dotted(dns);
            }
            out << " dhcpdns=" << adapter.dnsFromDhcp << " auto=" << adapter.automaticMetric;
            if (!adapter.automaticMetric) {
                out << " metric=" << adapter.interfaceMetric;
            }
        }
        out << "\n";
    }
    for (const auto& rule : machine.firewallRules) {
        out << "firewall " << rule.name << "\n";
    }
    out << "wfp providers=" << machine.wfpProviders.size()
        << " sublayers=" << machine.wfpSublayers.size() << " filters=" << machine.wfpFilters.size()
        << "\n";
    out << "bridges=" << machine.bridges.size() << "\n";
    // Registry values are listed by key path and value name only, so changed value data leaves the
    // snapshot unchanged, while an added or removed value shows.
    for (const auto& key : machine.registry) {
        if (recreatedTunnel && key.path.find("NetworkList") != std::string::npos) {
            continue;
        }
        for (const auto& value : key.values) {
            out << "reg " << key.path << "\\" << value.name << "\n";
        }
    }
    return out.str();
}

void SessionTest::SetUp() {
    TestProcess init(BinaryPath("tarnvel-winsim"), {"init"});
    ASSERT_EQ(init.Wait(std::chrono::seconds(30)), 0) << init.Stderr();
    wintun::WintunHolder::ResetInstance();
    http_ = std::make_unique<LocalHttpServer>();
    socksPort_ = FreeLoopbackPort();
    // The documentation address is routed by the emulated machine; only the
    // VPN server's redirect makes it reach the local HTTP server.
    const std::string url =
        "http://203.0.113.80:" + std::to_string(http_->port()) + "/generate_204";
    // Both probe URLs are the same address, so every probe takes the path through the server's
    // redirect.
    settings_ = ProductSessionSettings();
    settings_.probeUrls = {url, url};
    // The working folder is saved here because InstallComponents changes it; TearDown puts it
    // back.
    savedWorkingFolder_ = fs::current_path().string();
    appFolder_ = machine_.Path("app");
    fs::create_directories(appFolder_);
}

void SessionTest::TearDown() {
    // The session is destroyed first, before the Wintun holder is reset and the server process is
    // released.
    session_.reset();
    wintun::WintunHolder::ResetInstance();
    server_.reset();
    std::error_code ignored;
    // The error_code overload keeps TearDown from throwing if the saved folder no longer exists.
    fs::current_path(savedWorkingFolder_, ignored);
}

void SessionTest::InstallComponents(ClientCore core, bool withTun2Socks) {
    const auto copy = [&](const std::string& from, const std::string& name) {
        fs::copy_file(from, fs::path(appFolder_) / name, fs::copy_options::overwrite_existing);
        fs::permissions(fs::path(appFolder_) / name, fs::perms::owner_all);
    };
    // For the real core the adapter is installed under the name xray.exe, so the session finds the
    // same file name with either core.
    copy(StandinPath(core == ClientCore::RealCore ? "v2ray/xray.exe" : "xray.exe"), "xray.exe");
    if (withTun2Socks) {
        copy(StandinPath("tun2socks.exe"), "tun2socks.exe");
    }
    for (const char* name : {"geoip.dat", "geosite.dat"}) {
        // The data files and wintun.dll only need to exist; their content is placeholder text.
        std::ofstream(fs::path(appFolder_) / name) << "data\n";
    }
    std::ofstream(fs::path(appFolder_) / "wintun.dll") << "wintun stand-in\n";
    fs::current_path(appFolder_);
}

void SessionTest::StartServer() {
    serverPort_ = FreeLoopbackPort();
    const std::string config = R"({
  "log": {"loglevel": "warning"},
  "inbounds": [{"listen": "127.0.0.2", "port": )" +
                               std::to_string(serverPort_) + R"(, "protocol": "vmess",
    "settings": {"clients": [{"id": "6c1f1b2e-3d4a-4f5b-8c6d-7e8f9a0b1c2d", "alterId": 0}]}}],
  "outbounds": [{"protocol": "freedom",
    "settings": {"redirect": "127.0.0.1:)" +
                               std::to_string(http_->port()) + R"("}}]
})";
    const std::string path = machine_.Path("server.json");
    std::ofstream(path) << config;
    server_ =
        std::make_unique<TestProcess>("/usr/bin/v2ray", std::vector<std::string>{"-config", path});
    ASSERT_TRUE(WaitUntil([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2
        address.sin_port = htons(serverPort_);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        return ok;
    })) << server_->Stderr();
}

void SessionTest::CreateSession() {
    session_ = std::make_unique<VpnService>(settings_);
    // Each status callback increments the counter that WaitForEnd checks.
    session_->SetStatusCallback([this] { ++callbacks_; });
}

std::string SessionTest::ClientConfig(const std::string& serverHost,
                                      const std::string& extraTop) const {
    // extraTop is inserted right after the opening brace, before log, so a non-empty one must end
    // with a comma. Without StartServer, serverPort_ is 0 and the outbound port becomes 443.
    return R"({)" + extraTop + R"(
  "log": {"loglevel": "warning"},
  "inbounds": [{"tag": "socks-in", "listen": "127.0.0.1", "port": )" +
           std::to_string(socksPort_) + R"(, "protocol": "socks",
    "settings": {"auth": "noauth", "udp": false}}],
  "outbounds": [{"tag": "proxy", "protocol": "vmess",
    "settings": {"vnext": [{"address": ")" +
           serverHost + R"(", "port": )" + std::to_string(serverPort_ == 0 ? 443 : serverPort_) +
           R"(,
      "users": [{"id": "6c1f1b2e-3d4a-4f5b-8c6d-7e8f9a0b1c2d", "alterId": 0}]}]}},
    {"tag": "direct", "protocol": "freedom", "settings": {}}],
  "routing": {"rules": []}
})";
}

// Returns true once at least one status callback has been counted, and false when the limit runs
// out.
bool SessionTest::WaitForEnd(std::chrono::milliseconds limit) {
    return WaitUntil([&] { return callbacks_.load() > 0; }, limit);
}

bool SessionTest::WaitForLog(const std::string& text, std::chrono::milliseconds limit) {
    return WaitUntil([&] { return TunnelLogText().find(text) != std::string::npos; }, limit);
}

}  // namespace tarnvel::testing
