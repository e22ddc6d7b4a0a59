#pragma once
// The connect thread's last job: watching the children of an up tunnel.

namespace tarnvel {

class VpnService;

// Every 50 ms while running is set and no stop runs: when Xray (or, with
// `watchTun2Socks`, tun2socks) has exited, logs "<child> process exited
// unexpectedly", clears running and leaves. Then clears the ready flag, runs
// the failed-connect clean-up unless a stop is doing it, and joins the
// statistics thread.
void MonitorTunnel(VpnService& session, bool watchTun2Socks);

}  // namespace tarnvel
