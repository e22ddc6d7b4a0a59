// The whole VPN rewrite: metadata, the rewrite and the port moves.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fake_port_probe.h"
#include "xrayconfig/client_metadata.h"
#include "xrayconfig/socks_ports.h"
#include "xrayconfig/vpn_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string config(reinterpret_cast<const char*>(data), size);
    // The metadata parsed from the raw text goes into the rewrite along with an empty list of DNS
    // servers.
    auto metadata = tarnvel::xrayconfig::ParseClientMetadata(config);
    std::vector<std::string> dnsServers;
    // The rewritten text, not the raw input, is what the port remapping and the SOCKS port search
    // run on.
    std::string rewritten = tarnvel::xrayconfig::PrepareVpnConfig(config, metadata, dnsServers);
    // A size-seeded probe makes the set of ports that look busy the same on every run of one
    // input.
    tarnvel::fuzzing::FakePortProbe probe(static_cast<std::uint32_t>(size));
    std::string statsAddress;
    (void)tarnvel::xrayconfig::RemapBusyPorts(rewritten, probe, statsAddress);
    (void)tarnvel::xrayconfig::FindSocksPort(rewritten);
    return 0;
}
