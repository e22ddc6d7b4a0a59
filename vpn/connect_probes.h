#pragma once
// The two data path proofs of the connect stages: a request through Xray's
// SOCKS inbound before any tunnel route exists, and one along the machine's
// routes once the tunnel is the default.

#include <cstdint>

namespace tarnvel {

class VpnService;

enum class ProbeOutcome {
    Succeeded,
    Failed,       // every attempt failed (or a child died): the stage aborts
    Interrupted,  // running cleared: a stop, the stage quits quietly
};

// Which stage probes: their lines and which child they watch differ.
enum class ProbeStage { Tun2Socks, NativeTun };

// 4 attempts of both URLs with ProbeViaSocks, 800 ms apart. Logs each try.
ProbeOutcome ProbeSocksPath(VpnService& session, std::uint16_t socksPort, ProbeStage stage);

// 5 attempts of both URLs with ProbeViaTun, 600 ms apart; before each
// attempt the stage's child (tun2socks, or Xray for the native TUN) must
// still run.
ProbeOutcome ProbeTunnelPath(VpnService& session, ProbeStage stage);

}  // namespace tarnvel
