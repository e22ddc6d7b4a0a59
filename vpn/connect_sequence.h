#pragma once
// The connect sequence of a VPN session, run on the session's connect
// thread: the Xray stage, then the tun2socks stage or, for a split-tunnel
// session, the native-TUN stage. Nothing is thrown: every way out leaves a
// log line (or a stop), the failed-connect clean-up and a cleared running
// flag behind. The caller calls the status callback afterwards.

#include <cstdint>
#include <optional>

namespace tarnvel {

class VpnService;

void RunConnectSequence(VpnService& session);

// The first stage: adapter preparation, configuration rewrite, staging,
// validation, Xray launch and the wait for its SOCKS port. The SOCKS port
// when the second stage may run; empty when the stage has given up.
std::optional<std::uint16_t> RunXrayStage(VpnService& session);

// The second stages; each returns when the session has ended.
void RunTun2SocksStage(VpnService& session, std::uint16_t socksPort);
void RunNativeTunStage(VpnService& session, std::uint16_t socksPort);

}  // namespace tarnvel
