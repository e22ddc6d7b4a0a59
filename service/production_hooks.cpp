// The real product's wiring of the service host into the other subsystems.
// Subsystems that are not built yet are marked; each is wired here, at the
// point the start-up and tear-down order gives, by the change that builds it.
#include "dns/dns_protection.h"
#include "ipc/pipe_server.h"
#include "ipc/wake_pipe_server.h"
#include "manager/tunnel_manager.h"
#include "service/service_hooks.h"
#include "wintun/wintun_holder.h"

namespace tarnvel::service {

ServiceHooks ProductionServiceHooks() {
    ServiceHooks hooks;
    hooks.purgeOrphanAdapters = [] { wintun::WintunHolder::Instance().PurgeOrphans(); };
    hooks.ensurePersistentAdapter = [] { return wintun::WintunHolder::Instance().EnsureAdapter(); };
    hooks.startupRecovery = dns::StartupRecovery;
    hooks.runPipeServer = ipc::RunPipeServer;
    hooks.wakePipeServer = WakePipeServer;
    hooks.stopTunnel = [] { TunnelManager::Instance().Stop(); };
    hooks.shutdownTunnel = [] { TunnelManager::Instance().Shutdown(); };
    return hooks;
}

}  // namespace tarnvel::service
