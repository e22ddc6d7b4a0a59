#pragma once
// The command set: turns a request's command code and payload into the
// reply text, calling the tunnel manager.

#include <cstdint>
#include <string>

#include "ipc/owner_watchdog.h"

namespace tarnvel::ipc {

// Always produces a reply: "OK", "OK running=<r> tunnel=<t> up=<u> down=<d>"
// or "ERR:<message>". `manager` is asked for the manager only by commands
// that use it, so a ping never creates it.
void DispatchCommand(std::uint32_t command, const std::string& payload, std::string& reply,
                     const ManagerAccess& manager);

// DispatchCommand with the process-wide TunnelManager.
void DispatchCommand(std::uint32_t command, const std::string& payload, std::string& reply);

}  // namespace tarnvel::ipc
