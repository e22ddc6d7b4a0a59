/*
 * Maps each command code to a reply string and, for start, stop and status, to calls on the tunnel
 * manager. The manager is fetched through the ManagerAccess callback only inside the branches that
 * need it, so ping and unknown codes never invoke it. The three-argument overload supplies
 * TunnelManager::Instance() as that callback. An unknown code still gets a reply, an error
 * message, rather than none.
 */
#include "ipc/command_dispatch.h"

#include "ipc/wire_format.h"
#include "log/tunnel_log.h"

namespace tarnvel::ipc {
namespace {

// Start payload: mode byte ("1" = proxy), one separator byte that is not
// examined, then the configuration text.
void Start(const std::string& payload, std::string& reply, const ManagerAccess& manager) {
    WriteTunnelLog("IPC start (payload bytes=" + std::to_string(payload.size()) + ")");
    if (payload.empty()) {
        reply = "ERR:Missing VPN config.";
        WriteTunnelLog("IPC start failed: missing config");
        return;
    }
    // Only '1' in the first byte picks proxy mode; any other byte picks the VPN. With two bytes or
    // fewer the configuration is empty, so the payload "1 " starts proxy mode with empty text.
    const bool proxyMode = payload[0] == '1';
    const std::string config = payload.size() > 2 ? payload.substr(2) : std::string();
    std::string error;
    if (manager().Start(config, proxyMode, &error)) {
        WriteTunnelLog("IPC start accepted");
        reply = "OK";
        return;
    }
    // A failure that comes with no message gets a generic one, so the reply never ends right after
    // "ERR:".
    reply = "ERR:" + (error.empty() ? std::string("Could not start VPN.") : error);
    WriteTunnelLog("IPC start failed: " + error);
}

std::string StatusReply(const TunnelManager& manager) {
    std::uint64_t up = 0;
    std::uint64_t down = 0;
    const bool running = manager.IsRunning();
    const bool tunnelUp = manager.IsTunnelUp();
    manager.GetTrafficTotals(up, down);
    return "OK running=" + std::to_string(running ? 1 : 0) +
           " tunnel=" + std::to_string(tunnelUp ? 1 : 0) + " up=" + std::to_string(up) +
           " down=" + std::to_string(down);
}

}  // namespace

void DispatchCommand(std::uint32_t command, const std::string& payload, std::string& reply,
                     const ManagerAccess& manager) {
    switch (command) {
        case kCommandPing:
            WriteTunnelLog("IPC ping");
            reply = "OK";
            return;
        case kCommandStart:
            Start(payload, reply, manager);
            return;
        case kCommandStop:
            WriteTunnelLog("IPC stop");
            manager().Stop();
            reply = "OK";
            return;
        case kCommandStatus:
            reply = StatusReply(manager());
            return;
        default:
            reply = "ERR:Unknown command.";
            return;
    }
}

void DispatchCommand(std::uint32_t command, const std::string& payload, std::string& reply) {
    DispatchCommand(command, payload, reply,
                    []() -> TunnelManager& { return TunnelManager::Instance(); });
}

}  // namespace tarnvel::ipc
