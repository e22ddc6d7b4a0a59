// The proxy preparation: staging the text and the in-place API and port edits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fake_port_probe.h"
#include "platform/host/machine_root.h"
#include "xrayconfig/proxy_config.h"

// Gives each fuzz process its own newly created temporary folder as machine root, so staged
// configuration files land there; failing to create it aborts the run at once.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char root[] = "/tmp/tarnvel-fuzz-XXXXXX";
    if (::mkdtemp(root) == nullptr) {
        std::abort();
    }
    tarnvel::platform::host::SetMachineRoot(root);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string config(reinterpret_cast<const char*>(data), size);
    std::string path;
    // An input that PrepareProxyConfig refuses ends the run here; only a staged file goes on to
    // the in-place API and port edits.
    if (!tarnvel::xrayconfig::PrepareProxyConfig(config, path)) {
        return 0;
    }
    // Seeding the probe with the input size and taking both flags from its low bits makes each
    // input repeatable; size 6 (binary 110), for example, passes false then true.
    tarnvel::fuzzing::FakePortProbe probe(static_cast<std::uint32_t>(size));
    std::string apiAddress = "127.0.0.1:10085";
    (void)tarnvel::xrayconfig::EnsureProxyApiConfig(path, probe, apiAddress, (size & 1) != 0,
                                                    (size & 2) != 0);
    (void)tarnvel::xrayconfig::DetectXrayApiAddress(path);
    // Removing the staged file keeps the temporary folder from filling up across runs.
    std::remove(path.c_str());
    return 0;
}
