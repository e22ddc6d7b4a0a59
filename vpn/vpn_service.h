#pragma once
// The VPN (TUN) session: one object for the life of the process. A start
// records the configuration and hands the connect sequence to a thread of its
// own; a stop undoes everything a session may have changed, in a fixed order,
// and waits for that thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "routing/bypass_routes.h"
#include "vpn/child_process.h"
#include "vpn/session_settings.h"
#include "xrayconfig/client_metadata.h"

namespace tarnvel {

class VpnTrafficTotals;
struct StatsPollerSession;
struct SessionDnsState;

class VpnService {
  public:
    // Finds the components and prepares the persistent adapter. `settings`
    // are the product's limits and probe URLs unless a test shortens them.
    explicit VpnService(SessionSettings settings = ProductSessionSettings());
    // A stop with the explicit-stop flag, then the staged file is deleted.
    ~VpnService();
    VpnService(const VpnService&) = delete;
    VpnService& operator=(const VpnService&) = delete;

    // Called once, on the connect thread, whenever a connect sequence ends.
    void SetStatusCallback(std::function<void()> callback);

    // Stops the previous session, reads the client metadata and checks the
    // components; the connect sequence then runs on its own thread. Empty on
    // success, else the user-facing reason (nothing started).
    std::string Start(const std::string& config);

    // Tears the session down in its fixed order and joins its threads.
    // `explicitStop` also prepares the persistent adapter for the next start.
    void Stop(bool explicitStop);

    // Service stop, after Stop: removes what may still be in place. Joins
    // nothing.
    void Shutdown();

    [[nodiscard]] bool IsTunnelUp() const { return ready.load(); }
    void GetTrafficTotals(std::uint64_t& up, std::uint64_t& down) const;

    // Called by the connect stages when they give up: releases the children
    // and, unless a stop is doing it, restores routes and DNS.
    void CleanupFailedConnect();

    // ---- State shared with the connect stages (connect thread only, unless
    // marked atomic or guarded). ----
    std::atomic<bool> running{false};
    std::atomic<bool> ready{false};
    std::atomic<bool> stopping{false};
    std::atomic<std::uint16_t> socksPort{0};

    // The children. The connect thread creates and destroys the records;
    // another thread only terminates the processes, under childLock, and
    // destroys the records after joining the connect thread.
    std::unique_ptr<ChildProcess> xrayProcess;
    std::unique_ptr<ChildProcess> tun2socksProcess;
    std::mutex childLock;

    std::string xrayPath;
    std::string tun2socksPath;
    std::string configFilePath;
    std::string configText;
    xrayconfig::ClientMetadata metadata;
    routing::SessionRoutes routes;
    std::vector<std::string> configuredDnsServers;
    bool splitTunnel = false;
    std::string statsApiAddress = "127.0.0.1:10086";
    const SessionSettings settings;

    // The DNS protection's per-session state (its adapter backups).
    [[nodiscard]] SessionDnsState& dns() { return *dns_; }

    // Starts the statistics thread (connect thread, once the tunnel is
    // ready) and joins it (connect thread or, after joining that, Stop).
    void StartStatsThread();
    void JoinStatsThread();

    // Replaces a child record under childLock (connect thread).
    void ReleaseChild(std::unique_ptr<ChildProcess>& slot);

  private:
    void RunConnectThread();
    void TerminateChildren();
    void ReleaseChildren();

    std::function<void()> statusCallback_;
    std::thread connectThread_;
    std::thread statsThread_;
    std::unique_ptr<VpnTrafficTotals> totals_;
    std::unique_ptr<StatsPollerSession> poller_;
    std::shared_ptr<SessionDnsState> dns_;
};

}  // namespace tarnvel
