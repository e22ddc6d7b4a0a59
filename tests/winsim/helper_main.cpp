// A second process for the emulated machine's tests. Modes:
//   writer <tag> <count>      adds <count> registry values, one change each
//   wfp-hold                  opens a dynamic WFP session with objects, then waits
//   wintun-hold <dll> <name>  opens the Wintun adapter <name>, then waits
//   bridge-hold <adapter> <port>  registers a tun2socks bridge, then waits
// The holding modes print "ready" once their objects exist.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host/winsim/data_path.h"
#include "platform/registry.h"
#include "platform/wfp_engine.h"
#include "platform/wintun_library.h"

namespace {

[[noreturn]] void Hold() {
    std::printf("ready\n");
    std::fflush(stdout);
    while (true) {
        ::pause();
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tarnvel::platform;
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "writer" && argc == 4) {
        int count = std::atoi(argv[3]);
        for (int i = 0; i < count; ++i) {
            WriteMachineValue(
                "SOFTWARE\\Tarnvel\\Test", std::string(argv[2]) + std::to_string(i),
                RegistryValue{RegistryType::Dword, static_cast<std::uint32_t>(i), ""});
        }
        return 0;
    }
    if (mode == "wfp-hold") {
        WfpOpenResult engine = OpenWfpEngine(true);
        Guid sublayer = *ParseGuid("{11111111-2222-3333-4444-555555555555}");
        engine.session->AddSublayer(sublayer, "held", 0x8000, std::nullopt);
        WfpFilter filter;
        filter.displayName = "held filter";
        filter.sublayerKey = sublayer;
        std::uint64_t id = 0;
        engine.session->AddFilter(filter, id);
        Hold();
    }
    if (mode == "wintun-hold" && argc == 4) {
        WintunLoadResult loaded = LoadWintunLibrary(argv[2]);
        if (!loaded.library) {
            return 3;
        }
        WintunAdapterResult opened = loaded.library->OpenAdapter(argv[3]);
        if (!opened.adapter) {
            return 3;
        }
        Hold();
    }
    if (mode == "bridge-hold" && argc == 4) {
        tarnvel::platform::winsim::RegisterSocksBridge(
            argv[2], "127.0.0.1", static_cast<std::uint16_t>(std::atoi(argv[3])));
        Hold();
    }
    return 2;
}
