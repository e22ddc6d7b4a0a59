/*
 * Runs one Xray proxy session at a time on a worker thread, points the system proxy at the
 * session's local SOCKS port, and uses a second thread to poll traffic totals. Start checks the
 * text and launches RunProxySession. The worker writes the config file, launches Xray, waits, sets
 * the proxy, starts RunStatsPoller and then watches the child process. Stop clears running_ and
 * the system proxy under stepLock_, wakes every sleeper through wake_, joins both threads and then
 * releases the child, the API client and the file. statsLock_ guards the totals and the API
 * address.
 */
#include "proxy/proxy_service.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "proxy/json_balance.h"
#include "proxy/socks_port_detection.h"
#include "proxy/system_proxy_settings.h"
#include "vpn/developer_stream.h"
#include "xrayconfig/proxy_config.h"
#include "xrayconfig/utf8_path.h"

namespace tarnvel {

namespace {

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream file(xrayconfig::PathFromUtf8(path), std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Reading to the end of the file is expected to set eof, so only bad() marks a read error.
    if (file.bad()) {
        return std::nullopt;
    }
    return text;
}

}  // namespace

// A missing executable path becomes an empty string, which Start rejects before launching
// anything.
ProxyService::ProxyService(std::optional<std::string> xrayPath,
                           std::unique_ptr<xrayconfig::LoopbackPortProbe> probe,
                           ProxyTimings timings)
    : xrayPath_(std::move(xrayPath).value_or(std::string())),
      probe_(std::move(probe)),
      timings_(timings) {}

ProxyService::~ProxyService() {
    Stop();
    // Stop has already removed the file and cleared its path, so this call returns at once.
    DeleteTempConfig();
}

bool ProxyService::Start(const std::string& config) {
    // A worker that ended on its own (Xray died) left its Xray record, its
    // file and the system proxy behind: the stop cleans them up too.
    if (running_.load() || workerThread_.joinable() || statsThread_.joinable()) {
        Stop();
    }
    if (!CheckJsonBalance(config)) {
        WriteDeveloperLine("Invalid Xray configuration JSON");
        return false;
    }
    // The worker copies this text when it begins. It is assigned before the thread is created, so
    // that copy sees the new value.
    configText_ = config;
    if (xrayPath_.empty()) {
        WriteDeveloperLine("Xray executable not found. Please ensure xray.exe is available.");
        return false;
    }
    // Set before the thread starts so the worker's first checks see a running session. It is reset
    // if the thread cannot be created.
    running_.store(true);
    try {
        workerThread_ = std::thread(&ProxyService::RunProxySession, this);
    } catch (const std::system_error& error) {
        WriteDeveloperLine(std::string("Failed to start the proxy session thread: ") +
                           error.what());
        running_.store(false);
        return false;
    }
    return true;
}

void ProxyService::Stop() {
    {
        // Holding stepLock_ here makes the worker's running check and its SetSystemProxy call a
        // single step. Either the worker sets the proxy before this clears it, or the worker sees
        // running_ false and skips the step.
        std::lock_guard<std::mutex> lock(stepLock_);
        running_.store(false);
        ClearSystemProxy();
    }
    // running_ was changed under the same lock the sleepers wait with, so each waiter either sees
    // false before waiting or receives this notify.
    wake_.notify_all();
    // The worker first: it is the thread that starts the poller.
    if (workerThread_.joinable()) {
        workerThread_.join();
    }
    if (statsThread_.joinable()) {
        statsThread_.join();
    }
    // These are released only after both threads are joined, because the worker and the poller use
    // the child and the client.
    xrayChild_.reset();  // gentle release
    apiClient_.reset();
    DeleteTempConfig();
    std::lock_guard<std::mutex> lock(statsLock_);
    bytesUp_ = 0;
    bytesDown_ = 0;
}

TrafficTotals ProxyService::GetTrafficTotals() const {
    std::lock_guard<std::mutex> lock(statsLock_);
    return TrafficTotals{bytesUp_, bytesDown_};
}

std::string ProxyService::ApiAddress() const {
    std::lock_guard<std::mutex> lock(statsLock_);
    return apiAddress_;
}

void ProxyService::RunProxySession() {
    // Copied so the session keeps its own text even if configText_ is changed later.
    const std::string config = configText_;
    {
        // Each session finds its own API; an address from an earlier one
        // would point the poller at the wrong port.
        std::lock_guard<std::mutex> lock(statsLock_);
        apiAddress_ = kDefaultProxyApiAddress;
    }
    std::string configPath;
    if (!xrayconfig::PrepareProxyConfig(config, configPath)) {
        WriteDeveloperLine("Failed to write Xray configuration file");
        running_.store(false);
        return;
    }
    tempConfigPath_ = configPath;
    if (!running_.load()) {
        return;  // stopped meanwhile; the stop removes the file
    }
    if (!LaunchProxyXray(configPath)) {
        WriteDeveloperLine("Failed to start Xray process");
        running_.store(false);
        DeleteTempConfig();
        return;
    }
    if (!SleepWhileRunning(timings_.afterLaunch)) {
        return;
    }
    // The file actually written is read back, so the SOCKS port is taken from what Xray was given.
    // The original text is the fallback.
    std::optional<std::string> actual = ReadWholeFile(configPath);
    if (!actual) {
        WriteDeveloperLine("Warning: Failed to read actual config file, using original");
        actual = config;
    }
    const std::uint16_t socksPort = DetectProxySocksPort(*actual);
    {
        std::lock_guard<std::mutex> lock(stepLock_);
        if (!running_.load()) {
            return;  // the stop has already switched the proxy to direct
        }
        if (SetSystemProxy("localhost", socksPort)) {
            WriteDeveloperLine("System proxy set to localhost:" + std::to_string(socksPort));
        } else {
            WriteDeveloperLine(
                "Warning: Failed to set system proxy. Proxy mode may not work correctly.");
        }
        // The lock order is stepLock_ then statsLock_, since ApiAddress takes statsLock_ here.
        // Stop never holds both. Because the poller starts under stepLock_, a concurrent Stop
        // waits until statsThread_ is assigned and can then join it.
        SetUpApiClient(apiClient_, ApiAddress(), xrayPath_);
        try {
            statsThread_ = std::thread(&ProxyService::RunStatsPoller, this);
        } catch (const std::system_error& error) {
            WriteDeveloperLine(std::string("Failed to start the statistics poller: ") +
                               error.what());
        }
    }
    // Deadlines advance by a fixed period from this starting point, so the time a check takes does
    // not push later checks back.
    auto nextCheck = std::chrono::steady_clock::now();
    for (;;) {
        nextCheck += timings_.watchPeriod;
        if (!SleepWhileRunning(nextCheck)) {
            return;
        }
        if (xrayChild_ && !IsChildAlive(xrayChild_.get())) {
            WriteDeveloperLine("Xray process terminated unexpectedly");
            // Only running_ is cleared here. The poller sees it at its next wake-up, and the next
            // Stop or Start cleans up the rest.
            running_.store(false);
            return;
        }
    }
}

void ProxyService::RunStatsPoller() {
    while (running_.load()) {
        XrayStatsMap stats;
        if (apiClient_ && apiClient_->QueryXrayStats(stats)) {
            const TrafficSums sums = SumProxyTraffic(stats);
            std::lock_guard<std::mutex> lock(statsLock_);
            // The totals are replaced by the latest sums rather than added to.
            bytesUp_ = sums.up;
            bytesDown_ = sums.down;
        }
        if (!SleepWhileRunning(timings_.pollPeriod)) {
            return;
        }
    }
}

void ProxyService::DeleteTempConfig() {
    if (tempConfigPath_.empty()) {
        return;
    }
    std::error_code ignored;
    // The error_code overload keeps a missing or locked file from throwing, and the path is
    // cleared either way.
    std::filesystem::remove(xrayconfig::PathFromUtf8(tempConfigPath_), ignored);
    tempConfigPath_.clear();
}

bool ProxyService::SleepWhileRunning(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(stepLock_);
    // The predicate is checked under stepLock_ on every wake, so a spurious wake-up just resumes
    // waiting. The result is false once stopped, and true when the deadline passes while the
    // session is still running.
    wake_.wait_until(lock, deadline, [this] { return !running_.load(); });
    return running_.load();
}

}  // namespace tarnvel
