// Both statistics parsers on arbitrary core output.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "proxy/proxy_stats.h"
#include "vpn/traffic_stats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Both parsers get the same view of the bytes; the proxy entries are also summed, so the
    // totals code sees whatever the parser made of malformed text.
    std::string_view output(reinterpret_cast<const char*>(data), size);
    (void)tarnvel::ParseVpnStatsOutput(output);
    (void)tarnvel::SumProxyTraffic(tarnvel::ParseProxyStatsOutput(output));
    return 0;
}
