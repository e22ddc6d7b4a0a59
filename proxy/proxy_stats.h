#pragma once
// The proxy session's traffic statistics: "xray.exe api statsquery -s <host:port>
// -pattern \"\"" run against the API inbound of the running Xray, its output
// read line by line into a map of counters.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace tarnvel {

inline constexpr std::int32_t kDefaultXrayApiPort = 10085;
inline constexpr std::uint32_t kXrayApiCommandLimitMs = 3000;

using XrayStatsMap = std::map<std::string, std::int64_t>;

struct TrafficSums {
    std::uint64_t up = 0;
    std::uint64_t down = 0;
};

// The client of one proxy session's statistics API.
struct XrayApiClient {
    std::string host;
    std::int32_t port = kDefaultXrayApiPort;
    std::string xrayPath;  // the session's xray.exe
    std::uint32_t limitMs = kXrayApiCommandLimitMs;

    // Runs "\"<xray>\" <arguments>" from the xray.exe folder with standard
    // output and error in one pipe, collecting until it exits or 3 s pass (then
    // it is terminated with exit code 1). True when xray.exe was started, also
    // when it had to be terminated; `output` holds everything it printed.
    bool RunXrayApiCommand(const std::string& arguments, std::string& output) const;

    // Queries every counter into `stats` (emptied first). True when the command ran.
    bool QueryXrayStats(XrayStatsMap& stats) const;
};

// Creates `client` when missing and fills host and port from `apiAddress`:
// the text before the first ":" and the decimal number after it (leading
// blanks skipped, trailing text ignored), port 10085 when there is no colon or
// no valid number.
void SetUpApiClient(std::unique_ptr<XrayApiClient>& client, const std::string& apiAddress,
                    const std::string& xrayPath);

// "api statsquery -s <host>:<port> -pattern \"\"".
std::string ProxyStatsArguments(const XrayApiClient& client);

// Reads the counters line by line: a "name" line sets the pending name, a
// "value" line the pending value (0 when not a plain number), a line with "}"
// stores the pending pair.
XrayStatsMap ParseProxyStatsOutput(std::string_view output);

// Every counter with "uplink" in its name adds to up; every other with
// "downlink" adds to down.
TrafficSums SumProxyTraffic(const XrayStatsMap& stats);

}  // namespace tarnvel
