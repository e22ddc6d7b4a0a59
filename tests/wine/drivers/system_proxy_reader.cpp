// Prints the WinINet per-connection proxy options of the default connection
// as the product reads them, for the Wine suite:
//   flags=<n>
//   server=<text>
//   bypass=<text>
// Exits with 1 when the options cannot be read.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/system_proxy.h"

int main() {
    _setmode(_fileno(stdout), _O_BINARY);  // lines end in a bare line feed
    const auto options = tarnvel::platform::ReadPerConnectionProxy();
    if (!options) {
        std::fprintf(stderr, "the per-connection options could not be read\n");
        return 1;
    }
    std::printf("flags=%u\nserver=%s\nbypass=%s\n", static_cast<unsigned>(options->flags),
                options->proxyServer.value_or("").c_str(),
                options->proxyBypass.value_or("").c_str());
    return 0;
}
