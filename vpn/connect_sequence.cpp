/*
 * Runs the Xray stage and, only when it yields a SOCKS port, the second stage chosen by the
 * session's split-tunnel flag.
 */
#include "vpn/connect_sequence.h"

#include "vpn/vpn_service.h"

namespace tarnvel {

void RunConnectSequence(VpnService& session) {
    const std::optional<std::uint16_t> socksPort = RunXrayStage(session);
    if (!socksPort) {
        return;
    }
    if (session.splitTunnel) {
        RunNativeTunStage(session, *socksPort);
    } else {
        RunTun2SocksStage(session, *socksPort);
    }
}

}  // namespace tarnvel
