/*
 * Reads Xray's traffic counters by running its statistics query as a child process and parsing
 * what it prints. RunStatsPoller loops while the session's running flag is set. In each round,
 * RunXrayCapture runs the query under a time limit and collects its output, and
 * ParseVpnStatsOutput sums the proxy uplink and downlink counters. VpnTrafficTotals then stores
 * the pair under its own lock, so readers on other threads never see a half-updated pair. A failed
 * or overrun query leaves the previous totals in place.
 */
#include "vpn/traffic_stats.h"

#include <algorithm>
#include <array>
#include <boost/regex.hpp>
#include <charconv>
#include <chrono>
#include <thread>

#include "platform/processes.h"

namespace tarnvel {

namespace {

constexpr std::string_view kUplink = "outbound>>>proxy>>>traffic>>>uplink";
constexpr std::string_view kDownlink = "outbound>>>proxy>>>traffic>>>downlink";

// Built once, on first use. The function-local static keeps later calls from compiling the pattern
// again.
const boost::regex& NamePattern() {
    static const boost::regex pattern(R"re("name"\s*:\s*"([^"]+)")re", boost::regex::ECMAScript);
    return pattern;
}

const boost::regex& ValuePattern() {
    static const boost::regex pattern(R"re("value"\s*:\s*(\d+))re", boost::regex::ECMAScript);
    return pattern;
}

// Decimal digits as an unsigned 64-bit number; 0 when they do not fit.
std::uint64_t ReadCounter(std::string_view digits) {
    std::uint64_t value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return result.ec == std::errc() ? value : 0;
}

}  // namespace

TrafficTotals ParseVpnStatsOutput(std::string_view text) {
    TrafficTotals totals;
    const std::size_t stat = text.find("\"stat\"");
    if (stat == std::string_view::npos) {
        return totals;
    }
    const std::size_t bracket = text.find('[', stat);
    if (bracket == std::string_view::npos) {
        return totals;
    }
    std::size_t position = bracket + 1;
    for (;;) {
        // Each object runs from a '{' to the next '}'. Once no '{' remains, or a '{' has no '}'
        // after it, the scan ends with the sums so far.
        const std::size_t open = text.find('{', position);
        if (open == std::string_view::npos) {
            break;
        }
        const std::size_t close = text.find('}', open);
        if (close == std::string_view::npos) {
            break;
        }
        const char* first = text.data() + open;
        const char* last = text.data() + close + 1;
        std::string_view name;
        boost::cmatch match;
        if (boost::regex_search(first, last, match, NamePattern())) {
            name = std::string_view(match[1].first, static_cast<std::size_t>(match[1].length()));
        }
        std::uint64_t value = 0;
        if (boost::regex_search(first, last, match, ValuePattern())) {
            value = ReadCounter(
                std::string_view(match[1].first, static_cast<std::size_t>(match[1].length())));
        }
        // Matching is by substring, and several objects can add to the same side. For example, two
        // uplink entries with values 100 and 50 give up = 150. An object with another name, or
        // with no name, adds nothing.
        if (name.find(kUplink) != std::string_view::npos) {
            totals.up += value;
        } else if (name.find(kDownlink) != std::string_view::npos) {
            totals.down += value;
        }
        // Moving past the closing brace makes sure each round advances, so the loop always ends.
        position = close + 1;
    }
    return totals;
}

void VpnTrafficTotals::Set(TrafficTotals totals) {
    std::lock_guard<std::mutex> guard(lock_);
    totals_ = totals;
}

void VpnTrafficTotals::Get(std::uint64_t& up, std::uint64_t& down) const {
    std::lock_guard<std::mutex> guard(lock_);
    up = totals_.up;
    down = totals_.down;
}

bool RunXrayCapture(const std::string& xrayPath, const std::string& arguments, std::string& output,
                    std::uint32_t limitMs) {
    if (xrayPath.empty()) {
        return false;
    }
    platform::ChildLaunch launch;
    // The path is quoted so that a folder with spaces stays one argument. The arguments are
    // appended as given.
    launch.commandLine = "\"" + xrayPath + "\" " + arguments;
    launch.output = platform::ChildOutput::SharedPipe;
    launch.inheritStdin = false;
    platform::LaunchOutcome outcome = platform::LaunchChild(launch);
    if (!outcome.child) {
        return false;
    }
    platform::ChildHandle& process = outcome.child->process;
    std::string collected;
    std::array<char, 4096> buffer{};
    // Drains while waiting, so an answer larger than the pipe buffer cannot
    // block the child into the time limit.
    auto drain = [&](platform::PipeReader& pipe) {
        while (pipe.Available() > 0) {
            // Each chunk is cut at its first NUL byte, if any, so only the text before that byte
            // is kept.
            const std::size_t got = pipe.Read(buffer.data(), buffer.size() - 1);
            if (got == 0) {
                break;
            }
            const std::string_view chunk(buffer.data(), got);
            collected.append(chunk.substr(0, chunk.find('\0')));
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    bool inTime = false;
    for (;;) {
        if (outcome.child->stdoutPipe) {
            drain(*outcome.child->stdoutPipe);
        }
        const auto now = std::chrono::steady_clock::now();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // Each round waits at most 10 ms, so the pipe is drained often while the child runs. Once
        // the deadline has passed the wait is 0 ms, and the check below terminates the child.
        if (process.WaitForExit(
                static_cast<std::uint32_t>(std::clamp<long long>(left.count(), 0, 10)))) {
            inTime = true;
            break;
        }
        if (left.count() <= 0) {
            process.Terminate(1);
            break;
        }
    }
    // A last drain picks up whatever the child wrote between the final read and its exit or
    // termination.
    if (outcome.child->stdoutPipe) {
        drain(*outcome.child->stdoutPipe);
    }
    output = std::move(collected);
    return inTime;
}

void RunStatsPoller(StatsPollerSession& session) {
    while (session.running.load()) {
        // The poller holds its own copies of the path and address, taken when StartStatsThread
        // built it.
        const std::string arguments = "api statsquery -server=" + session.statsApiAddress;
        std::string output;
        // Only a query that exited in time replaces the totals. Otherwise the last values stay.
        if (session.running.load() && RunXrayCapture(session.xrayPath, arguments, output)) {
            session.totals.Set(ParseVpnStatsOutput(output));
        }
        // Ten 100 ms slices make the one-second period while still letting a stop end the thread
        // within about one slice, plus any query still running.
        for (int slice = 0; slice < 10 && session.running.load(); ++slice) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

}  // namespace tarnvel
