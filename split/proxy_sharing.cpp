/*
 * Builds and runs the netsh commands for the LAN proxy-sharing firewall rule. OpenProxySharing
 * deletes the rule by name before it checks the ports, so an empty or out-of-range list leaves no
 * rule at all rather than a stale one.
 */
#include "split/proxy_sharing.h"

#include "log/tunnel_log.h"
#include "vpn/hidden_command.h"

namespace tarnvel::split {
namespace {

constexpr std::uint32_t kDeleteLimitMs = 1200;
constexpr std::uint32_t kAddLimitMs = 15000;
constexpr const char* kRuleName = "Tarnvel Proxy Sharing";

// Joins the ports in list order with no spaces; for example, {1080, 8080} gives "1080,8080".
std::string JoinPorts(const std::vector<std::int32_t>& ports) {
    std::string joined;
    for (std::int32_t port : ports) {
        if (!joined.empty()) {
            joined += ',';
        }
        joined += std::to_string(port);
    }
    return joined;
}

}  // namespace

std::optional<std::string> ProxySharingAddCommand(const std::vector<std::int32_t>& ports) {
    if (ports.empty()) {
        return std::nullopt;
    }
    for (std::int32_t port : ports) {
        if (port < 1 || port > 65535) {
            return std::nullopt;
        }
    }
    return std::string("netsh advfirewall firewall add rule name=\"") + kRuleName +
           "\" dir=in action=allow protocol=TCP localport=" + JoinPorts(ports) +
           " profile=private,domain remoteip=LocalSubnet";
}

void DeleteProxySharingRule() {
    RunHiddenCommand(
        std::string("netsh advfirewall firewall delete rule name=\"") + kRuleName + "\"",
        kDeleteLimitMs, false);
}

void OpenProxySharing(const std::vector<std::int32_t>& shareProxyPorts) {
    // Deleting first lets a new port list replace the old rule instead of adding a second rule
    // under the same name.
    DeleteProxySharingRule();
    std::optional<std::string> add = ProxySharingAddCommand(shareProxyPorts);
    if (!add) {
        return;
    }
    WriteTunnelLog("proxy-share: opening firewall for ports " + JoinPorts(shareProxyPorts));
    RunHiddenCommand(*add, kAddLimitMs, true);
}

}  // namespace tarnvel::split
