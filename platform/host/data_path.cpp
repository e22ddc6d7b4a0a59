/*
 * Answers every route query with the default: direct, no SOCKS endpoint.
 */
#include "platform/host/data_path.h"

namespace tarnvel::platform::host {

DataPathRoute RouteTcpConnection(const std::string& /*ipv4*/) {
    return {};
}

}  // namespace tarnvel::platform::host
