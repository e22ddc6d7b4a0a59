// A stand-in for tun2socks, for tests. It accepts
//   -device tun://<adapter> -proxy socks5://<host>:<port> -loglevel <level>
// opens the adapter in the emulated machine (wintun.dll next to this program)
// and registers the SOCKS endpoint as the adapter's bridge, so the emulated
// data path carries the tunnel's connections to it. It runs until killed.
// The environment variable TARNVEL_TUN2SOCKS_STANDIN holds fault switches,
// separated by commas: "exit-at-once" (exit code 3 before anything),
// "noisy" (info and debug lines between the warnings), "close-pipes" (close
// standard output and error, keep running).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/winsim/data_path.h"
#include "platform/paths.h"
#include "platform/wintun_library.h"

namespace {

bool HasFault(const std::string& name) {
    const char* faults = std::getenv("TARNVEL_TUN2SOCKS_STANDIN");
    return faults != nullptr &&
           ("," + std::string(faults) + ",").find("," + name + ",") != std::string::npos;
}

void Say(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string device;
    std::string proxy;
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "-device") {
            device = args[i + 1];
        } else if (args[i] == "-proxy") {
            proxy = args[i + 1];
        } else if (args[i] != "-loglevel") {
            std::fprintf(stderr, "unknown flag %s\n", args[i].c_str());
            return 2;
        }
    }
    if (HasFault("exit-at-once")) {
        return 3;
    }
    const std::string tunPrefix = "tun://";
    const std::string socksPrefix = "socks5://";
    const size_t colon = proxy.rfind(':');
    if (device.rfind(tunPrefix, 0) != 0 || proxy.rfind(socksPrefix, 0) != 0 ||
        colon == std::string::npos || colon < socksPrefix.size()) {
        std::fprintf(stderr, "usage: -device tun://<name> -proxy socks5://<host>:<port>\n");
        return 2;
    }
    const std::string adapter = device.substr(tunPrefix.size());
    const std::string socksHost = proxy.substr(socksPrefix.size(), colon - socksPrefix.size());
    const int port = std::atoi(proxy.c_str() + colon + 1);
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "bad proxy port\n");
        return 2;
    }

    auto loaded = tarnvel::platform::LoadWintunLibrary(
        tarnvel::platform::JoinPath(tarnvel::platform::ModuleFolder(), "wintun.dll"));
    if (!loaded.library) {
        Say("{\"level\":\"error\",\"msg\":\"failed to load wintun.dll\"}\n");
        return 1;
    }
    auto opened = loaded.library->OpenAdapter(adapter);
    if (!opened.adapter) {
        Say("{\"level\":\"error\",\"msg\":\"open tun device failed\"}\n");
        return 1;
    }
    tarnvel::platform::winsim::RegisterSocksBridge(adapter, socksHost,
                                                   static_cast<std::uint16_t>(port));
    if (HasFault("noisy")) {
        Say("{\"level\":\"info\",\"msg\":\"[STACK] tun://Tarnvel <-> socks5\"}\n");
        Say("{\"level\":\"debug\",\"msg\":\"tcp relay\"}\n");
    }
    Say("{\"level\":\"warn\",\"msg\":\"bridge up\"}\n");
    if (HasFault("close-pipes")) {
        ::close(1);
        ::close(2);
    }
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}
