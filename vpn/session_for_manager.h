#pragma once
// The VPN session as the tunnel manager sees it.

#include <memory>

#include "manager/sessions.h"
#include "vpn/session_settings.h"

namespace tarnvel {

// A VpnService behind the manager's session interface.
std::unique_ptr<VpnSession> MakeVpnServiceSession(
    SessionSettings settings = ProductSessionSettings());

}  // namespace tarnvel
