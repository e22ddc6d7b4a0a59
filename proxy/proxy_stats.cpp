/*
 * Runs xray.exe's statistics query against a session's API address and turns the printed counters
 * into up and down byte totals. SetUpApiClient fills a client's host and port from "host:port"
 * text. QueryXrayStats builds the arguments, RunXrayApiCommand launches xray.exe and collects its
 * combined output under a time limit, and ParseProxyStatsOutput reads that output into a
 * name-to-value map that SumProxyTraffic adds up. Malformed numbers fall back to defaults instead
 * of failing.
 */
#include "proxy/proxy_stats.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/file_system.h"
#include "platform/processes.h"
#include "platform/windows_command_line.h"

namespace tarnvel {

namespace {

// The text before the last slash or backslash, so "C:\\x\\xray.exe" gives "C:\\x"; a path with
// neither gives an empty string.
std::string FolderOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

// strtol-like: leading white space skipped, an optional sign, digits; the rest
// ignored. Empty when there are no digits or the number is out of range.
std::optional<long long> ReadLeadingInteger(const std::string& text) {
    // errno is cleared first because strtoll only sets ERANGE on overflow and leaves errno
    // unchanged otherwise. An end equal to the start means no digits were read.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

void SetUpApiClient(std::unique_ptr<XrayApiClient>& client, const std::string& apiAddress,
                    const std::string& xrayPath) {
    if (!client) {
        client = std::make_unique<XrayApiClient>();
    }
    client->xrayPath = xrayPath;
    // The port is reset to the default before parsing, so a port from an earlier address does not
    // survive an address without a valid number.
    client->port = kDefaultXrayApiPort;
    const std::size_t colon = apiAddress.find(':');
    if (colon == std::string::npos) {
        client->host = apiAddress;
        return;
    }
    client->host = apiAddress.substr(0, colon);
    const auto port = ReadLeadingInteger(apiAddress.substr(colon + 1));
    if (port && *port >= INT32_MIN && *port <= INT32_MAX) {
        client->port = static_cast<std::int32_t>(*port);
    }
}

std::string ProxyStatsArguments(const XrayApiClient& client) {
    // The host comes from the API object of the configuration the UI sent:
    // quoted as one argument, so blanks or quotes in it add no arguments.
    return "api statsquery -s " +
           platform::QuoteWindowsArgument(client.host + ":" + std::to_string(client.port)) +
           " -pattern \"\"";
}

bool XrayApiClient::RunXrayApiCommand(const std::string& arguments, std::string& output) const {
    if (xrayPath.empty() || !platform::PathExists(xrayPath)) {
        return false;
    }
    platform::ChildLaunch launch;
    launch.commandLine = "\"" + xrayPath + "\" " + arguments;
    launch.workingFolder = FolderOf(xrayPath);
    launch.output = platform::ChildOutput::SharedPipe;
    launch.inheritStdin = false;
    launch.noWindow = false;
    platform::LaunchOutcome outcome = platform::LaunchChild(launch);
    if (!outcome.child || !outcome.child->stdoutPipe) {
        return false;
    }
    platform::ChildHandle& process = outcome.child->process;
    platform::PipeReader& pipe = *outcome.child->stdoutPipe;
    std::array<char, 4096> buffer{};
    auto readWaiting = [&]() {
        const std::size_t got = pipe.Read(buffer.data(), buffer.size() - 1);
        output.append(buffer.data(), got);
        return got;
    };
    const auto start = std::chrono::steady_clock::now();
    // Each round checks the time limit, then reads waiting output, then checks for exit, and
    // sleeps 50 ms only when none applies. Output is therefore collected while the process still
    // runs.
    for (;;) {
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs)) {
            std::fputs(
                ("RunXrayApiCommand: Timeout waiting for command: " + arguments + "\n").c_str(),
                stderr);
            process.Terminate(1);
            break;
        }
        if (pipe.Available() > 0) {
            readWaiting();
            continue;
        }
        // After exit the pipe is drained until nothing more is available, so output written just
        // before exit is kept.
        if (process.WaitForExit(0)) {
            while (pipe.Available() > 0 && readWaiting() > 0) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A terminated command also returns true, with whatever output arrived before the time limit.
    return true;
}

bool XrayApiClient::QueryXrayStats(XrayStatsMap& stats) const {
    stats.clear();
    std::string output;
    if (!RunXrayApiCommand(ProxyStatsArguments(*this), output)) {
        return false;
    }
    stats = ParseProxyStatsOutput(output);
    return true;
}

XrayStatsMap ParseProxyStatsOutput(std::string_view output) {
    XrayStatsMap stats;
    std::string pendingName;
    std::int64_t pendingValue = 0;
    std::size_t start = 0;
    // Looping while start is at most the size means a last line without a newline is still read;
    // end + 1 past the size then ends the loop.
    while (start <= output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) {
            end = output.size();
        }
        const std::string_view line = output.substr(start, end - start);
        if (const std::size_t key = line.find("\"name\""); key != std::string_view::npos) {
            // The colon is searched after the six characters of the quoted key, and the name is
            // the text between the next two quotes. A line missing any of these leaves the pending
            // name unchanged.
            const std::size_t colon = line.find(':', key + 6);
            const std::size_t open =
                colon == std::string_view::npos ? colon : line.find('"', colon + 1);
            const std::size_t close =
                open == std::string_view::npos ? open : line.find('"', open + 1);
            if (close != std::string_view::npos) {
                pendingName = std::string(line.substr(open + 1, close - open - 1));
            }
        }
        if (const std::size_t key = line.find("\"value\""); key != std::string_view::npos) {
            const std::size_t colon = line.find(':', key + 7);
            if (colon != std::string_view::npos) {
                std::string rest(line.substr(colon + 1));
                // Only the text up to the first comma is read, so " 1234," gives 1234 and text not
                // starting with a number gives 0.
                rest = rest.substr(0, rest.find(','));
                pendingValue = ReadLeadingInteger(rest).value_or(0);
            }
        }
        // A pair is stored only when a name is pending. A later pair with the same name overwrites
        // the earlier value.
        if (line.find('}') != std::string_view::npos && !pendingName.empty()) {
            stats[pendingName] = pendingValue;
            pendingName.clear();
            pendingValue = 0;
        }
        start = end + 1;
    }
    return stats;
}

TrafficSums SumProxyTraffic(const XrayStatsMap& stats) {
    TrafficSums sums;
    for (const auto& [name, value] : stats) {
        // A negative counter cannot come from Xray; it adds nothing.
        const std::uint64_t amount = value > 0 ? static_cast<std::uint64_t>(value) : 0;
        if (name.find("uplink") != std::string::npos) {
            sums.up += amount;
        } else if (name.find("downlink") != std::string::npos) {
            sums.down += amount;
        }
    }
    return sums;
}

}  // namespace tarnvel
