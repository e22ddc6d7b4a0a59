/*
 * Finds the gateway of the physical network that bypass routes point at. FindPhysicalGateway first
 * applies ChoosePhysicalGateway to the IPv4 route table, leaving out the tunnel's own default
 * routes, and only when that yields nothing runs ipconfig through one shared output pipe and scans
 * its text with GatewayFromIpconfigOutput. Both paths reject the tunnel gateway, so a gateway
 * found while the tunnel is up still names the physical network.
 */
#include "routing/physical_gateway.h"

#include <algorithm>
#include <chrono>

#include "log/tunnel_log.h"
#include "platform/processes.h"
#include "routing/ipv4_literal.h"
#include "routing/tunnel_interface.h"

namespace tarnvel::routing {
namespace {

constexpr std::string_view kGatewayLabel = "Default Gateway";
// ipconfig is local and quick; the limit only keeps a hung child from
// holding the connect thread.
constexpr std::chrono::milliseconds kIpconfigLimit{15000};

// The same six characters isspace accepts in the C locale, with no locale dependence.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// ipconfig continues a field's list of values on lines that hold only
// indentation and one value.
bool IsContinuationLine(std::string_view line) {
    if (line.empty() || !IsBlank(line.front())) {
        return false;
    }
    std::string_view value = Trim(line);
    if (value.empty()) {
        return false;
    }
    for (char c : value) {
        if (IsBlank(c)) {
            return false;
        }
    }
    return true;
}

bool IsUsableGateway(std::string_view value) {
    // The text form of the table rule's exclusions.
    return IsIpv4Literal(value) && value != kTunnelGateway && value != "0.0.0.0";
}

// The output of "ipconfig" (stdout and stderr together), as _popen would give
// it; empty when it cannot be started.
std::string ReadIpconfigOutput() {
    platform::ChildLaunch launch;
    launch.commandLine = "cmd.exe /C ipconfig";
    // Stdout and stderr share one pipe, so only stdoutPipe is read.
    launch.output = platform::ChildOutput::SharedPipe;
    platform::LaunchOutcome outcome = platform::LaunchChild(launch);
    if (!outcome.child || !outcome.child->stdoutPipe) {
        return {};
    }
    platform::ChildHandle& child = outcome.child->process;
    platform::PipeReader& pipe = *outcome.child->stdoutPipe;
    std::string output;
    char buffer[256];
    const auto deadline = std::chrono::steady_clock::now() + kIpconfigLimit;
    bool exited = false;
    while (true) {
        // Only what Available reports is read, so Read does not block; exit is checked only when
        // the pipe is empty, and the loop leaves only after an exit was seen with the pipe empty,
        // so output written just before exit is still collected.
        const std::size_t available = pipe.Available();
        if (available > 0) {
            const std::size_t got = pipe.Read(buffer, std::min(available, sizeof buffer));
            // A zero-byte read despite pending data ends the loop with what was gathered.
            if (got == 0) {
                break;
            }
            output.append(buffer, got);
            continue;
        }
        if (exited) {
            break;  // ended, and everything it wrote has been read
        }
        // On timeout the child is terminated with code 1 and the partial output is returned.
        if (std::chrono::steady_clock::now() >= deadline) {
            child.Terminate(1);
            break;
        }
        // Waiting 10 ms at a time also paces the polling of the pipe.
        exited = child.WaitForExit(10);
    }
    return output;
}

}  // namespace

std::optional<platform::Ipv4Address> ChoosePhysicalGateway(
    const std::vector<platform::Ipv4RouteRow>& table, std::uint32_t tunnelIfIndex) {
    const platform::Ipv4RouteRow* best = nullptr;
    for (const platform::Ipv4RouteRow& row : table) {
        // A row is skipped when it is not a default route, has no next hop, uses the tunnel
        // gateway or lies on the tunnel interface.
        if (row.destination != 0 || row.mask != 0 || row.nextHop == 0 ||
            row.nextHop == kTunnelGatewayValue ||
            (tunnelIfIndex != 0 && row.ifIndex == tunnelIfIndex)) {
            continue;
        }
        // Strict less-than keeps the earlier row on a tie; e.g. metrics 25, 10, 10 pick the second
        // row.
        if (best == nullptr || row.metric < best->metric) {
            best = &row;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    return best->nextHop;
}

std::string GatewayFromIpconfigOutput(std::string_view output) {
    bool inGatewayField = false;
    while (!output.empty()) {
        const std::size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        // A last line with no newline is still processed, and a trailing newline leaves output
        // empty and ends the loop.
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);

        std::string_view value;
        const std::size_t label = line.find(kGatewayLabel);
        // The colon is searched only after the label, so a colon earlier on the line is never
        // taken as the separator.
        const std::size_t colon = label == std::string_view::npos
                                      ? std::string_view::npos
                                      : line.find(':', label + kGatewayLabel.size());
        // A label line opens a field even when its value is unusable, so an IPv6 value like
        // "fe80::1%12" after the colon leads on to the IPv4 continuation lines below it.
        if (colon != std::string_view::npos) {
            inGatewayField = true;
            value = Trim(line.substr(colon + 1));
        } else if (inGatewayField && IsContinuationLine(line)) {
            value = Trim(line);
        } else {
            // Any other line closes the field, so indented values after it are not taken as
            // gateways.
            inGatewayField = false;
            continue;
        }
        // The first usable value in output order wins; later lines are not examined.
        if (IsUsableGateway(value)) {
            return std::string(value);
        }
    }
    return {};
}

std::string FindPhysicalGateway() {
    if (std::optional<std::vector<platform::Ipv4RouteRow>> table = platform::ReadIpv4RouteTable()) {
        // The tunnel index lets the table rule exclude routes on the tunnel interface even when
        // their next hop is another address.
        if (std::optional<platform::Ipv4Address> gateway =
                ChoosePhysicalGateway(*table, FindTunnelInterfaceIndex())) {
            return platform::FormatIpv4(*gateway);
        }
    }
    // Reached when the table cannot be read or no row qualifies; an empty result from here means
    // no gateway was found.
    std::string gateway = GatewayFromIpconfigOutput(ReadIpconfigOutput());
    if (!gateway.empty()) {
        WriteTunnelLog("diag: gateway from ipconfig fallback=" + gateway);
    }
    return gateway;
}

}  // namespace tarnvel::routing
