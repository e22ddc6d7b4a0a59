// The real product's wiring of the service host into the other subsystems.
// Subsystems that are not built yet are marked; each is wired here, at the
// point the start-up and tear-down order gives, by the change that builds it.
#include <chrono>
#include <thread>

#include "ipc/wake_pipe_server.h"
#include "service/service_hooks.h"

namespace tarnvel::service {
namespace {

// Stands in for the pipe server until the control channel exists: idles
// until the stop flag is set.
void IdleUntilStopped(std::atomic<bool>* stopFlag) {
    while (stopFlag == nullptr || !stopFlag->load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

ServiceHooks ProductionServiceHooks() {
    ServiceHooks hooks;
    hooks.purgeOrphanAdapters = [] {};  // WintunHolder: not built yet
    hooks.ensurePersistentAdapter = [] { return true; };
    hooks.startupRecovery = [] {};           // StartupRecovery: not built yet
    hooks.runPipeServer = IdleUntilStopped;  // RunPipeServer: not built yet
    hooks.wakePipeServer = WakePipeServer;
    hooks.stopTunnel = [] {};  // TunnelManager: not built yet
    hooks.shutdownTunnel = [] {};
    return hooks;
}

}  // namespace tarnvel::service
