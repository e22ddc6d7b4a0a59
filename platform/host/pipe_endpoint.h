#pragma once
// The host's stand-in for "\\.\pipe\TarnvelTunnel": a Unix domain socket at a
// fixed path under the emulated machine's root.

#include <string>

#include "platform/host/machine_root.h"

namespace tarnvel::platform::host {

inline std::string ServicePipeSocketPath() {
    return MachinePath("pipe/TarnvelTunnel");
}

}  // namespace tarnvel::platform::host
