#pragma once
// The loopback port questions the port handling asks. The VPN session and
// the proxy session implement it over real sockets; tests say which ports are
// busy.

#include <cstdint>

namespace tarnvel::xrayconfig {

class LoopbackPortProbe {
  public:
    virtual ~LoopbackPortProbe() = default;

    // True when a TCP socket could be bound to 127.0.0.1:port at this moment.
    // Any failure to ask counts as busy.
    virtual bool IsLoopbackPortFree(std::uint16_t port) = 0;

    // A port the system just assigned on 127.0.0.1 (not reserved); 0 when
    // none could be obtained.
    virtual std::uint16_t FindFreeLoopbackPort() = 0;
};

}  // namespace tarnvel::xrayconfig
