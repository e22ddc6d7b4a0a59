// Runs the product's hidden-command runner inside Wine, for the Wine suite.
//   hidden_command_driver run TIMEOUT_MS COMMAND
//       calls RunHiddenCommand(COMMAND, TIMEOUT_MS, true) and prints
//       "result=<0|1> ms=<elapsed>"
//   hidden_command_driver sleep MS
//       sleeps, then exits with 0: a child that overruns a time limit
#include <fcntl.h>
#include <io.h>
#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "vpn/hidden_command.h"

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);  // lines end in a bare line feed
    const std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "sleep" && argc == 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[2])));
        return 0;
    }
    if (verb == "run" && argc == 4) {
        const auto started = std::chrono::steady_clock::now();
        const bool ok = tarnvel::RunHiddenCommand(
            argv[3], static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)), true);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        std::printf("result=%d ms=%lld\n", ok ? 1 : 0, static_cast<long long>(took.count()));
        return 0;
    }
    std::fprintf(stderr, "usage: hidden_command_driver run TIMEOUT_MS COMMAND | sleep MS\n");
    return 2;
}
