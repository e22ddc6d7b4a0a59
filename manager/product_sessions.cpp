// The product's sessions: the VPN session engine and the proxy session.
#include "manager/sessions.h"
#include "proxy/proxy_service.h"
#include "proxy/system_port_probe.h"
#include "vpn/session_for_manager.h"
#include "xrayconfig/component_discovery.h"

namespace tarnvel {

std::unique_ptr<VpnSession> MakeProductVpnSession() {
    return MakeVpnServiceSession();
}

std::unique_ptr<ProxySession> MakeProductProxySession() {
    // xray.exe is looked for once: a start finds it only if it was in place
    // when the manager was created.
    return std::make_unique<ProxyService>(xrayconfig::FindProxyXrayExecutable(),
                                          std::make_unique<SystemLoopbackPortProbe>());
}

}  // namespace tarnvel
