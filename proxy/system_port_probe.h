#pragma once
// The loopback port questions of the proxy configuration, answered with real
// sockets on 127.0.0.1.

#include "xrayconfig/loopback_port_probe.h"

namespace tarnvel {

class SystemLoopbackPortProbe final : public xrayconfig::LoopbackPortProbe {
  public:
    bool IsLoopbackPortFree(std::uint16_t port) override;
    std::uint16_t FindFreeLoopbackPort() override;
};

}  // namespace tarnvel
