// The Xray stage of the connect sequence.
#include "log/tunnel_log.h"
#include "vpn/child_launch.h"
#include "vpn/connect_common.h"
#include "vpn/connect_sequence.h"
#include "vpn/connect_socks_port.h"
#include "vpn/developer_stream.h"
#include "vpn/loopback_ports.h"
#include "vpn/session_wait.h"
#include "vpn/vpn_service.h"
#include "vpn/xray_validation.h"
#include "wintun/wintun_holder.h"
#include "xrayconfig/config_staging.h"
#include "xrayconfig/loopback_port_probe.h"
#include "xrayconfig/socks_ports.h"
#include "xrayconfig/vpn_config.h"

namespace tarnvel {

namespace {

// A short pause after Xray launches, before its SOCKS port is looked up and waited on.
constexpr std::int32_t kAfterLaunchPauseMs = 200;

// The port questions of the configuration engine, asked of real sockets.
class SocketPortProbe final : public xrayconfig::LoopbackPortProbe {
  public:
    // Both questions are forwarded to the socket-based functions in loopback_ports.
    bool IsLoopbackPortFree(std::uint16_t port) override {
        return tarnvel::IsLoopbackPortFree(port);
    }
    std::uint16_t FindFreeLoopbackPort() override { return tarnvel::FindFreeLoopbackPort(); }
};

// In split-tunnel mode the holder releases its adapter (ReleaseForXrayTun); otherwise it purges
// orphans and makes sure the adapter exists for the tun2socks stage.
void PrepareAdapter(const VpnService& session) {
    auto& holder = wintun::WintunHolder::Instance();
    if (session.splitTunnel) {
        holder.ReleaseForXrayTun();
    } else {
        holder.PurgeOrphans();
        holder.EnsureAdapter();
    }
}

// Gives up without the session clean-up: nothing outside the service has
// changed yet apart from the adapter preparation and the staged file.
std::optional<std::uint16_t> GiveUp(VpnService& session, const char* developerLine,
                                    const std::string& logLine) {
    WriteDeveloperLine(developerLine);
    WriteTunnelLog(logLine);
    session.running = false;
    return std::nullopt;
}

}  // namespace

// Order: prepare the configuration, remap busy ports, stage the file, validate, launch, pause,
// detect the SOCKS port, then wait for it to listen. Returns the port, or nullopt after any
// failure or stop.
std::optional<std::uint16_t> RunXrayStage(VpnService& session) {
    PrepareAdapter(session);

    const std::string prepared = xrayconfig::PrepareVpnConfig(session.configText, session.metadata,
                                                              session.configuredDnsServers);
    SocketPortProbe ports;
    // configText is replaced by the remapped text, so the later port detection reads the ports
    // Xray will actually use.
    session.configText = xrayconfig::RemapBusyPorts(prepared, ports, session.statsApiAddress);

    if (!xrayconfig::StageVpnConfig(session.configText, session.configFilePath)) {
        return GiveUp(session, "Failed to write Xray config for VPN",
                      "ERROR: failed to write Xray config for VPN");
    }
    if (!ValidateXrayConfig(session.xrayPath, session.configFilePath)) {
        return GiveUp(session, "Injected Xray config failed validation",
                      "Injected Xray config failed validation");
    }
    // The child is stored under childLock even when the launch failed, so the clean-up can see it.
    std::unique_ptr<ChildProcess> xray;
    const bool launched = LaunchXray(xray, session.xrayPath, session.configFilePath);
    {
        std::lock_guard<std::mutex> guard(session.childLock);
        session.xrayProcess = std::move(xray);
    }
    if (!launched) {
        return GiveUp(session, "Failed to start Xray for VPN",
                      "ERROR: failed to start Xray process (port conflict or bad config?)");
    }

    WriteDeveloperLine("VPN Service: Xray started successfully");
    if (!SleepWhileRunning(session.running, kAfterLaunchPauseMs) || !session.running) {
        QuietAbort(session);
        return std::nullopt;
    }

    // The port is read from the remapped text and recorded on the session before the wait.
    const std::uint16_t port = DetectSocksPortWithProgress(session.configText);
    session.socksPort = port;
    // The wait ends on a stop, on the time limit or when Xray exits; running separates a stop from
    // a failure.
    if (!WaitForSocksListen(port, kSocksListenLimitMs, session.running,
                            session.xrayProcess.get())) {
        if (!session.running) {
            QuietAbort(session);  // a stop, not a failure
            return std::nullopt;
        }
        AbortConnect(session,
                     "ERROR: Xray SOCKS not ready on 127.0.0.1:" + std::to_string(port) +
                         " \xE2\x80\x94 port may be in use by another VPN client",
                     false);
        return std::nullopt;
    }
    return port;
}

}  // namespace tarnvel
