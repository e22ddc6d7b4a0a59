/*
 * Maps the tunnel adapter to its interface index by passing every adapter name to the adapter name
 * rule and taking the ifIndex of the adapter at the position it chooses.
 */
#include "routing/tunnel_interface.h"

#include <string>
#include <vector>

#include "platform/ip_helper.h"
#include "wintun/tunnel_adapter_name.h"

namespace tarnvel::routing {

std::uint32_t FindTunnelInterfaceIndex() {
    std::optional<std::vector<platform::AdapterInfo>> adapters = platform::ListAdapters();
    if (!adapters) {
        return 0;
    }
    std::vector<std::string> names;
    names.reserve(adapters->size());
    for (const platform::AdapterInfo& adapter : *adapters) {
        names.push_back(adapter.friendlyName);
    }
    std::optional<std::size_t> winner = wintun::ChooseTunnelAdapter(names);
    // The chosen position indexes the same adapter list the names came from.
    return winner ? (*adapters)[*winner].ifIndex : 0;
}

}  // namespace tarnvel::routing
