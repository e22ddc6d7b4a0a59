#pragma once
// The VPN session's traffic totals, read from Xray's statistics API once a
// second by running "xray.exe api statsquery -server=<address>".

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "vpn/traffic_totals.h"

namespace tarnvel {

inline constexpr std::uint32_t kXrayCaptureLimitMs = 800;

// Sums the counters of one statsquery answer: after the first "stat" key and
// the "[" after it, each {...} object's "name" and numeric "value"; names with
// "outbound>>>proxy>>>traffic>>>uplink" add to up, otherwise names with the
// downlink text add to down. No "stat" or "[" gives zeros.
TrafficTotals ParseVpnStatsOutput(std::string_view text);

// The totals of one session, guarded by their own lock.
class VpnTrafficTotals {
  public:
    void Set(TrafficTotals totals);
    void Get(std::uint64_t& up, std::uint64_t& down) const;
    void Reset() { Set({}); }

  private:
    mutable std::mutex lock_;
    TrafficTotals totals_;
};

// Runs "\"<xray>\" <arguments>" in the service's own working folder with
// standard output and error in one pipe, waits `limitMs` (terminating it with
// exit code 1 when it overruns), then collects what the pipe holds. True when
// the child ended in time; `output` gets the text either way.
bool RunXrayCapture(const std::string& xrayPath, const std::string& arguments, std::string& output,
                    std::uint32_t limitMs = kXrayCaptureLimitMs);

struct StatsPollerSession {
    const std::atomic<bool>& running;
    std::string xrayPath;
    std::string statsApiAddress;  // "127.0.0.1:10086" unless remapped
    VpnTrafficTotals& totals;
};

// Body of the statistics thread: query, replace the totals on success, wait
// one second in 100 ms slices; returns as soon as `running` clears.
void RunStatsPoller(StatsPollerSession& session);

}  // namespace tarnvel
