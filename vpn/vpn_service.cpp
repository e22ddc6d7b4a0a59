/*
 * Carries the VPN session through its life around the connect sequence. Start resets the
 * per-session fields, parses the client metadata, checks the component executables and launches
 * RunConnectThread, which runs the connect sequence and then calls the status callback. Stop and
 * Shutdown, on another thread, tear down the children, routes, DNS protection and the staged
 * configuration file. The child records are shared with the connect thread. Processes are
 * therefore only terminated under childLock, and the records are destroyed only after that thread
 * is joined. The statistics thread holds references to running and the totals, so both must
 * outlive it.
 */
#include "vpn/vpn_service.h"

#include <filesystem>
#include <system_error>

#include "log/tunnel_log.h"
#include "routing/default_route.h"
#include "routing/network_cleanup.h"
#include "vpn/connect_sequence.h"
#include "vpn/session_dns.h"
#include "vpn/stale_processes.h"
#include "vpn/traffic_stats.h"
#include "wintun/wintun_holder.h"
#include "xrayconfig/component_discovery.h"
#include "xrayconfig/dns_servers.h"
#include "xrayconfig/utf8_path.h"

namespace tarnvel {

namespace {

// A service shutdown allows a longer wait than a normal stop for the DNS settings to be put back.
constexpr std::uint32_t kStopDnsRestoreWaitMs = 5000;
constexpr std::uint32_t kShutdownDnsRestoreWaitMs = 12000;
// The wait ForceRelease makes after terminating a child.
constexpr std::uint32_t kTerminateWaitMs = 80;

// A missing executable leaves its path empty. RunXrayCapture and ValidateXrayConfig then fail at
// once on that path.
void FindComponents(VpnService& session) {
    session.xrayPath = xrayconfig::FindXrayExecutable().value_or(std::string());
    session.tun2socksPath = xrayconfig::FindTun2SocksExecutable().value_or(std::string());
}

void PreparePersistentAdapter() {
    auto& holder = wintun::WintunHolder::Instance();
    holder.PurgeOrphans();
    holder.EnsureAdapter();
    holder.RenameNetworkProfile();
}

// The error_code overloads keep filesystem failures from throwing. A file that cannot be removed
// is simply left in place.
void DeleteStagedFile(const std::string& path) {
    if (path.empty()) {
        return;
    }
    std::error_code error;
    const auto file = xrayconfig::PathFromUtf8(path);
    if (std::filesystem::exists(file, error)) {
        std::filesystem::remove(file, error);
    }
}

}  // namespace

VpnService::VpnService(SessionSettings sessionSettings)
    : settings(std::move(sessionSettings)),
      totals_(std::make_unique<VpnTrafficTotals>()),
      dns_(MakeSessionDnsState()) {
    FindComponents(*this);
    // The adapter is prepared here and again after each explicit stop, so it is in place before a
    // start.
    PreparePersistentAdapter();
}

VpnService::~VpnService() {
    // Joins the connect and statistics threads before the members they use are destroyed.
    Stop(true);
    DeleteStagedFile(configFilePath);
}

void VpnService::SetStatusCallback(std::function<void()> callback) {
    statusCallback_ = std::move(callback);
}

std::string VpnService::Start(const std::string& config) {
    // Any running session is torn down first. With false, that stop does not prepare the adapter
    // again.
    Stop(false);

    configText = config;
    metadata = {};
    routes.bypassAddresses.clear();
    configuredDnsServers.clear();
    splitTunnel = false;

    metadata = xrayconfig::ParseClientMetadata(configText);
    // For example, a configuration that lists one blocked app sets splitTunnel, and the component
    // check is then given that flag.
    splitTunnel = !metadata.blockedApps.empty();

    // These are cleared before the thread exists, so status reads during the start show a down
    // tunnel with zero traffic.
    ready = false;
    totals_->Reset();

    FindComponents(*this);
    if (auto error = xrayconfig::CheckVpnComponents(xrayPath, tun2socksPath, splitTunnel)) {
        return *error;
    }

    // Set before the thread starts, because the connect steps' waits and the statistics poller
    // both run only while it is true.
    running = true;
    connectThread_ = std::thread([this] { RunConnectThread(); });
    return {};
}

void VpnService::RunConnectThread() {
    try {
        RunConnectSequence(*this);
    } catch (...) {
        // Nothing may leave the thread; the session still ends below.
        running = false;
    }
    if (statusCallback_) {
        statusCallback_();
    }
}

void VpnService::Stop(bool explicitStop) {
    // Tells CleanupFailedConnect, on the connect thread, to leave the network clean-up to this
    // stop.
    stopping = true;
    const auto began = std::chrono::steady_clock::now();

    // The connect thread may be using the child records: the processes end
    // here, the records go once that thread has been joined.
    TerminateChildren();
    // Also ends copies under the service folder that no record holds, such as those an earlier run
    // left behind.
    KillStaleTunnelProcesses();

    // Clearing running ends the connect thread's waits and the poller's loop, so the joins below
    // can return.
    running = false;
    ready = false;
    socksPort = 0;
    totals_->Reset();

    routing::DropTunnelDefaultRoutes();
    routing::ClearTunnelAddress();
    RemoveDnsGuardAndPolicy();

    if (connectThread_.joinable()) {
        connectThread_.join();
    }
    JoinStatsThread();
    ReleaseChildren();
    totals_->Reset();  // a poll that finished during the join

    // The routes, metadata and DNS list still hold this session's values. Only the next Start
    // resets them.
    routing::CleanupNetwork(routes, metadata, xrayconfig::GetDnsServerList(configuredDnsServers),
                            [this] { StopSessionDnsProtection(*this); });
    WaitForSessionDnsRestores(kStopDnsRestoreWaitMs);
    DeleteStagedFile(configFilePath);

    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - began)
                             .count();
    WriteTunnelLog("Stop completed in " + std::to_string(elapsed) + "ms");

    auto& holder = wintun::WintunHolder::Instance();
    holder.PurgeOrphans();
    if (explicitStop) {
        holder.EnsureAdapter();
        holder.RenameNetworkProfile();
    }
    stopping = false;
}

void VpnService::CleanupFailedConnect() {
    ready = false;
    // tun2socks is released before Xray, the same order TerminateChildren uses.
    ReleaseChild(tun2socksProcess);
    ReleaseChild(xrayProcess);
    if (stopping) {
        return;  // the stop removes the rest
    }
    KillStaleTunnelProcesses();
    routing::CleanupNetwork(routes, metadata, xrayconfig::GetDnsServerList(configuredDnsServers),
                            [this] { StopSessionDnsProtection(*this); });
    WaitForSessionDnsRestores(kStopDnsRestoreWaitMs);
}

void VpnService::Shutdown() {
    ready = false;
    running = false;
    routing::DropTunnelDefaultRoutes();
    routing::ClearTunnelAddress();

    TerminateChildren();
    // Shutdown joins nothing. While the connect thread object is still joinable, the records stay
    // for that thread and only the processes are ended.
    if (!connectThread_.joinable()) {
        ReleaseChildren();
    }
    KillStaleTunnelProcesses();

    // Host routes are gathered from the bypass list, the primary server and the DNS servers, so
    // any that a stop left in place are deleted.
    std::vector<std::string> hosts = routes.bypassAddresses;
    if (!routes.primaryServerAddress.empty()) {
        hosts.push_back(routes.primaryServerAddress);
    }
    for (const std::string& server : xrayconfig::GetDnsServerList(configuredDnsServers)) {
        hosts.push_back(server);
    }
    routing::DeleteHostRoutes(hosts);

    routing::DropTunnelDefaultRoutes();
    routing::ClearTunnelAddress();
    WaitForSessionDnsRestores(kShutdownDnsRestoreWaitMs);
}

void VpnService::GetTrafficTotals(std::uint64_t& up, std::uint64_t& down) const {
    totals_->Get(up, down);
}

void VpnService::StartStatsThread() {
    // A previous poller thread is joined before poller_ is replaced, because that thread holds a
    // raw pointer into the old object.
    JoinStatsThread();
    poller_ = std::make_unique<StatsPollerSession>(
        StatsPollerSession{running, xrayPath, statsApiAddress, *totals_});
    // The thread gets only a raw pointer. poller_ keeps ownership until the next StartStatsThread.
    statsThread_ = std::thread([poller = poller_.get()] { RunStatsPoller(*poller); });
}

void VpnService::JoinStatsThread() {
    if (statsThread_.joinable()) {
        statsThread_.join();
    }
}

void VpnService::ReleaseChild(std::unique_ptr<ChildProcess>& slot) {
    // The record is moved out under childLock but released outside it, so TerminateChildren never
    // waits behind ForceRelease.
    std::unique_ptr<ChildProcess> released;
    {
        std::lock_guard<std::mutex> guard(childLock);
        released = std::move(slot);
    }
    if (released) {
        ForceRelease(*released);
    }
}

void VpnService::TerminateChildren() {
    std::lock_guard<std::mutex> guard(childLock);
    // Each live child is terminated with exit code 0 and given kTerminateWaitMs to exit. The
    // records stay in their slots.
    for (ChildProcess* child : {tun2socksProcess.get(), xrayProcess.get()}) {
        if (child != nullptr && child->process) {
            child->process->Terminate(0);
            child->process->WaitForExit(kTerminateWaitMs);
        }
    }
}

void VpnService::ReleaseChildren() {
    ReleaseChild(tun2socksProcess);
    ReleaseChild(xrayProcess);
}

}  // namespace tarnvel
