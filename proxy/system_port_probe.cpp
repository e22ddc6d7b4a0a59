/*
 * Answers the configuration's loopback port questions by forwarding each one to the tarnvel free
 * function of the same name.
 */
#include "proxy/system_port_probe.h"

#include "vpn/loopback_ports.h"

namespace tarnvel {

bool SystemLoopbackPortProbe::IsLoopbackPortFree(std::uint16_t port) {
    return tarnvel::IsLoopbackPortFree(port);
}

std::uint16_t SystemLoopbackPortProbe::FindFreeLoopbackPort() {
    return tarnvel::FindFreeLoopbackPort();
}

}  // namespace tarnvel
