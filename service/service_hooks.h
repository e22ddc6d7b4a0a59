#pragma once
// The calls the service host makes into the other subsystems, in the order it
// makes them. Production wiring is ProductionServiceHooks(); tests pass their
// own to watch the order or inject failures.

#include <atomic>
#include <functional>

namespace tarnvel::service {

struct ServiceHooks {
    std::function<void()> purgeOrphanAdapters;      // WintunHolder::PurgeOrphans
    std::function<bool()> ensurePersistentAdapter;  // WintunHolder::EnsureAdapter
    std::function<void()> startupRecovery;          // StartupRecovery
    std::function<void(std::atomic<bool>*)>
        runPipeServer;                     // RunPipeServer, returns once the flag is true
    std::function<void()> wakePipeServer;  // WakePipeServer
    std::function<void()> stopTunnel;      // TunnelManager::Stop
    std::function<void()> shutdownTunnel;  // TunnelManager::Shutdown
};

// The hooks of the real product.
ServiceHooks ProductionServiceHooks();

}  // namespace tarnvel::service
