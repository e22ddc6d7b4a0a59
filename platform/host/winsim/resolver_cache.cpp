// The resolver cache of the emulated machine: a flush only counts.

#include "platform/resolver_cache.h"

#include "platform/host/winsim/machine_store.h"

namespace tarnvel::platform {

bool FlushResolverCache() {
    winsim::UpdateMachine([](winsim::MachineState& machine) {
        ++machine.resolverFlushes;
        return true;
    });
    return true;
}

}  // namespace tarnvel::platform
