#pragma once
// The physical default gateway: from the IPv4 route table, else from the
// output of "ipconfig".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ip_helper.h"

namespace tarnvel::routing {

// The table rule: among the IPv4 default routes with a next hop that is
// neither 0 nor 10.0.85.1 and that are not on the tunnel interface (when
// `tunnelIfIndex` is not 0), the next hop of the one with the smallest metric
// (the earlier row on a tie). Empty when no row qualifies.
std::optional<platform::Ipv4Address> ChoosePhysicalGateway(
    const std::vector<platform::Ipv4RouteRow>& table, std::uint32_t tunnelIfIndex);

// The fallback rule on ipconfig's output: the first IPv4 address among the
// values of the "Default Gateway" fields. A field's values are the text after
// its colon and the continuation lines below it (ipconfig lists an adapter's
// IPv6 gateways first and its IPv4 gateways on the following lines). The
// tunnel gateway 10.0.85.1 and 0.0.0.0 are passed over, as in the table rule.
// Empty when there is none.
std::string GatewayFromIpconfigOutput(std::string_view output);

// The route table rule, else the ipconfig fallback (which logs "diag: gateway
// from ipconfig fallback=<ip>"). Dotted IPv4, or empty when neither finds one.
std::string FindPhysicalGateway();

}  // namespace tarnvel::routing
