#pragma once
// The proxy-mode session: runs the Xray core with the configuration the UI
// sent and points the system proxy at Xray's local SOCKS inbound, while a
// poller reads Xray's traffic counters. Reports only to standard error.
//
// Threads: the caller of Start and Stop (the tunnel manager, under its lock),
// the session worker, the statistics poller and Xray's output pumps. running_
// is the only stop signal. A stop prevails over a worker still in its start
// steps: the worker changes the system proxy only under stepLock_ and only
// while running_ is set, and Stop clears running_ and the system proxy under
// the same lock, so after Stop returned nothing points at a dead Xray.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "manager/sessions.h"
#include "proxy/proxy_stats.h"
#include "vpn/child_process.h"
#include "xrayconfig/loopback_port_probe.h"

namespace tarnvel {

inline constexpr const char* kDefaultProxyApiAddress = "127.0.0.1:10085";
inline constexpr const char* kXrayAssetVariable = "XRAY_LOCATION_ASSET";

// The session's fixed waits.
struct ProxyTimings {
    std::chrono::milliseconds launchSettle{500};  // Xray must still run after this
    std::chrono::milliseconds afterLaunch{500};   // before the file is read back
    std::chrono::milliseconds watchPeriod{500};   // Xray alive checks
    std::chrono::milliseconds pollPeriod{1000};   // statistics queries
};

class ProxyService final : public ProxySession {
  public:
    // `xrayPath` is the xray.exe found once, at construction; without it every
    // start fails. `probe` answers the loopback port questions.
    ProxyService(std::optional<std::string> xrayPath,
                 std::unique_ptr<xrayconfig::LoopbackPortProbe> probe, ProxyTimings timings = {});
    // Stops the session and removes its temporary file.
    ~ProxyService() override;
    ProxyService(const ProxyService&) = delete;
    ProxyService& operator=(const ProxyService&) = delete;

    // Stops any earlier session, checks the text's bracket balance and launches
    // the worker. False ("Invalid Xray configuration JSON" or "Xray executable
    // not found...") only when no worker was launched.
    bool Start(const std::string& config) override;

    // Switches the system proxy to direct (also when nothing runs), joins the
    // threads, releases Xray, removes the temporary file and zeroes the totals.
    void Stop() override;

    [[nodiscard]] TrafficTotals GetTrafficTotals() const override;

    // True from a successful Start until Stop or until the worker gives up.
    [[nodiscard]] bool IsSessionRunning() const { return running_.load(); }

    // The address the statistics are read from ("host:port").
    [[nodiscard]] std::string ApiAddress() const;

  private:
    void RunProxySession();
    bool LaunchProxyXray(const std::string& configPath);
    void RunStatsPoller();
    void DeleteTempConfig();

    // Waits until `deadline` or until running_ clears; returns running_.
    bool SleepWhileRunning(std::chrono::steady_clock::time_point deadline);
    bool SleepWhileRunning(std::chrono::milliseconds time) {
        return SleepWhileRunning(std::chrono::steady_clock::now() + time);
    }

    std::atomic<bool> running_{false};
    std::thread workerThread_;
    std::thread statsThread_;
    std::string configText_;
    mutable std::mutex statsLock_;  // the totals and apiAddress_
    std::uint64_t bytesUp_ = 0;
    std::uint64_t bytesDown_ = 0;
    std::unique_ptr<ChildProcess> xrayChild_;
    std::unique_ptr<XrayApiClient> apiClient_;
    std::string tempConfigPath_;
    const std::string xrayPath_;
    std::string apiAddress_ = kDefaultProxyApiAddress;
    const std::unique_ptr<xrayconfig::LoopbackPortProbe> probe_;
    const ProxyTimings timings_;

    // Orders the worker's system proxy change against Stop's, and wakes the
    // session's waits when running_ clears.
    std::mutex stepLock_;
    std::condition_variable wake_;
};

}  // namespace tarnvel
