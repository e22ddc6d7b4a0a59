#pragma once
// The connect stages' bypass routes: the VPN server and the DNS servers via
// the physical gateway, then the panel, the direct domains, the LAN and the
// proxy sharing rule.

namespace tarnvel {

class VpnService;

// Extracts and resolves the server, finds the physical gateway and routes
// every server address and every DNS server to it, filling the session's
// routing state. `verbose` writes the progress, warning and error lines;
// without it the same work is done silently. True when the server bypass is
// complete: server extracted and resolved, physical gateway known.
bool RouteServerAndDns(VpnService& session, bool verbose);

// The panel host (with `warnWithoutPanel`, a missing one is logged), each
// direct domain, the LAN subnets, then the proxy sharing rule.
void RouteFurtherBypasses(VpnService& session, bool warnWithoutPanel);

}  // namespace tarnvel
