// Process entry of the service on the host.
#include <string>
#include <vector>

#include "log/tunnel_log.h"
#include "platform/host/winsim/machine_store.h"
#include "service/service_host.h"

int main(int argc, char** argv) {
    // A damaged emulated machine is replaced by a fresh one; say why before
    // anything else, since every later line describes the fresh machine.
    if (auto reason = tarnvel::platform::winsim::StartFromFreshMachineIfDamaged()) {
        tarnvel::WriteTunnelLog("winsim: " + *reason);
    }
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return tarnvel::service::ServiceProcessMain(arguments);
}
