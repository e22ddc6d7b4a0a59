// Cost of the configuration rewrites on 64 KiB, 1 MiB and 16 MiB (the pipe's
// limit) configurations, each beside one plain memchr pass over the same text:
// the ratio shows how far a rewrite is from the memory-bandwidth limit.
//
//   tarnvel_bench_xrayconfig [--benchmark_filter=...]
//
// Progress lines of the rewrites go to standard error; run with 2>/dev/null.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/host/machine_root.h"
#include "xrayconfig/client_metadata.h"
#include "xrayconfig/config_staging.h"
#include "xrayconfig/loopback_port_probe.h"
#include "xrayconfig/proxy_config.h"
#include "xrayconfig/socks_ports.h"
#include "xrayconfig/vpn_config.h"

namespace {

using namespace tarnvel::xrayconfig;

// The shape the UI sends: a VLESS outbound with Reality, DNS, routing,
// split-tunnel applications and metadata, grown with extra outbounds.
std::string Configuration(std::size_t size) {
    std::string head = R"({
  "log": { "loglevel": "warning" },
  "dns": { "servers": ["1.1.1.1", "8.8.8.8"] },
  "inbounds": [
    { "tag": "socks-in", "port": 10807, "listen": "127.0.0.1", "protocol": "socks", "settings": { "udp": true } }
  ],
  "outbounds": [
)";
    const std::string tail = R"(
    { "tag": "proxy", "protocol": "vless",
      "settings": { "vnext": [ { "address": "edge.example.com", "port": 443,
        "users": [ { "id": "7f1c2a4e-0d3b-4c55-9e0a-13c1d2e3f4a5", "encryption": "none" } ] } ] },
      "streamSettings": { "security": "reality", "realitySettings": { "publicKey": "k", "allowInsecure": false } } },
    { "tag": "direct", "protocol": "freedom" }
  ],
  "routing": { "domainStrategy": "AsIs", "rules": [ { "type": "field", "domain": ["geosite:category-ads"], "outboundTag": "direct" } ] },
  "__tarnvel_blocked_apps": ["C:\\Program Files\\App\\app.exe", "telegram.exe"],
  "tarnvelMeta": { "panelHost": "panel.example.net", "directDomains": ["domain:bank.example"], "shareProxyPorts": [10808] }
}
)";
    const std::string extra =
        R"(    { "tag": "extra", "protocol": "freedom", "settings": { "domainStrategy": "UseIP", "redirect": "127.0.0.1:0" } },
)";
    while (head.size() + tail.size() < size) {
        head += extra;
    }
    return head + tail;
}

class NoBusyPorts : public LoopbackPortProbe {
  public:
    bool IsLoopbackPortFree(std::uint16_t) override { return true; }
    std::uint16_t FindFreeLoopbackPort() override { return 0; }
};

void SetSizes(benchmark::internal::Benchmark* b) {
    b->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
}

void Report(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes));
}

// The yardstick: one memchr pass over the whole text for a byte it lacks.
void BM_MemchrPass(benchmark::State& state) {
    const std::string text = Configuration(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::memchr(text.data(), '\x01', text.size()));
    }
    Report(state, text.size());
}
BENCHMARK(BM_MemchrPass)->Apply(SetSizes);

void BM_StringFindPass(benchmark::State& state) {
    const std::string text = Configuration(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(text.find("\"no-such-key\""));
    }
    Report(state, text.size());
}
BENCHMARK(BM_StringFindPass)->Apply(SetSizes);

// A VPN start's text work: metadata, rewrite, port remapping, staging.
void BM_VpnPreparation(benchmark::State& state) {
    const std::string original = Configuration(static_cast<std::size_t>(state.range(0)));
    NoBusyPorts probe;
    for (auto _ : state) {
        std::string config = original;
        ClientMetadata metadata = ParseClientMetadata(config);
        std::vector<std::string> dns;
        std::string prepared = PrepareVpnConfig(config, metadata, dns);
        std::string stats = "127.0.0.1:10086";
        prepared = RemapBusyPorts(prepared, probe, stats);
        std::string path;
        if (!StageVpnConfig(prepared, path)) {
            state.SkipWithError("staging failed");
            break;
        }
    }
    Report(state, original.size());
}
BENCHMARK(BM_VpnPreparation)->Apply(SetSizes);

// A proxy start's text work: the file, its ports and API, the API address.
void BM_ProxyPreparation(benchmark::State& state) {
    const std::string original = Configuration(static_cast<std::size_t>(state.range(0)));
    NoBusyPorts probe;
    for (auto _ : state) {
        std::string path;
        if (!PrepareProxyConfig(original, path)) {
            state.SkipWithError("writing failed");
            break;
        }
        std::string api;
        EnsureProxyApiConfig(path, probe, api, true, false);
        benchmark::DoNotOptimize(DetectXrayApiAddress(path));
        std::filesystem::remove(path);
    }
    Report(state, original.size());
}
BENCHMARK(BM_ProxyPreparation)->Apply(SetSizes);

}  // namespace

int main(int argc, char** argv) {
    // Files and the tunnel log go to a private emulated machine.
    std::string root = (std::filesystem::temp_directory_path() / "tarnvel-bench-XXXXXX").string();
    if (::mkdtemp(root.data()) == nullptr) {
        return 1;
    }
    tarnvel::platform::host::SetMachineRoot(root);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
