// WinINet per-connection options over the emulated machine.

#include "platform/system_proxy.h"

#include "platform/host/winsim/machine_store.h"

namespace tarnvel::platform {

// Flags are always overwritten, but the stored server and bypass lists are kept when the options
// leave them unset. Success is reported no matter what the update does.
bool SetPerConnectionProxy(const ProxyOptions& options) {
    winsim::UpdateMachine([&](winsim::MachineState& machine) {
        machine.proxy.flags = options.flags;
        if (options.proxyServer) {
            machine.proxy.proxyServer = *options.proxyServer;
        }
        if (options.proxyBypass) {
            machine.proxy.proxyBypass = *options.proxyBypass;
        }
        return true;
    });
    return true;
}

// Counts each announcement in changeNotices, so the number of announcements can be seen in the
// machine state.
void AnnounceProxySettingsChanged() {
    winsim::UpdateMachine([](winsim::MachineState& machine) {
        ++machine.proxy.changeNotices;
        return true;
    });
}

// Always yields a value, built from the stored proxy record by a plain read with no update.
std::optional<ProxyOptions> ReadPerConnectionProxy() {
    winsim::MachineState machine = winsim::ReadMachine();
    return ProxyOptions{machine.proxy.flags, machine.proxy.proxyServer, machine.proxy.proxyBypass};
}

}  // namespace tarnvel::platform
