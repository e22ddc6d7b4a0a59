/*
 * Records which SOCKS endpoint drains each tunnel adapter and decides where an emulated TCP
 * connection goes. Registering and unregistering change the shared machine through UpdateMachine
 * and touch only bridge records owned by the calling process. DecideTcpPath works on a ReadMachine
 * snapshot, takes the emulated best route for the destination and maps that route's adapter to
 * Direct, ThroughSocks or Unreachable.
 */
#include "platform/host/winsim/data_path.h"

#include <algorithm>

#include "platform/host/winsim/machine_rules.h"
#include "platform/host/winsim/machine_store.h"
#include "platform/host/winsim/process_identity.h"

namespace tarnvel::platform::winsim {

void RegisterSocksBridge(const std::string& adapterName, const std::string& socksHost,
                         std::uint16_t socksPort) {
    ProcessIdentity self = CurrentProcess();
    UpdateMachine([&](MachineState& machine) {
        // Dropping this process's earlier record for the adapter first keeps at most one bridge
        // per process and adapter, so registering again replaces the endpoint.
        std::erase_if(machine.bridges, [&](const BridgeRecord& bridge) {
            return bridge.adapterName == adapterName && bridge.owner == self;
        });
        machine.bridges.push_back(BridgeRecord{adapterName, socksHost, socksPort, self});
        return true;
    });
}

void UnregisterSocksBridge(const std::string& adapterName) {
    ProcessIdentity self = CurrentProcess();
    UpdateMachine([&](MachineState& machine) {
        std::size_t before = machine.bridges.size();
        std::erase_if(machine.bridges, [&](const BridgeRecord& bridge) {
            return bridge.adapterName == adapterName && bridge.owner == self;
        });
        // Reports a change only when a record of this process was actually removed.
        return before != machine.bridges.size();
    });
}

TcpPath DecideTcpPath(Ipv4Address destination) {
    // ReadMachine drops the bridges of ended processes before answering.
    MachineState machine = ReadMachine();
    TcpPath path;
    BestRouteResult best = BestIpv4Route(machine, destination);
    if (best.status != 0) {
        return path;
    }
    const Adapter* adapter = machine.FindAdapter(best.route.ifIndex);
    if (adapter == nullptr || !adapter->operUp()) {
        return path;
    }
    path.adapterName = adapter->name;
    if (adapter->type != AdapterType::Tunnel) {
        path.kind = TcpPath::Kind::Direct;
        return path;
    }
    // The first bridge on the adapter wins, whichever process owns it; with none, kind stays
    // Unreachable while adapterName is still set.
    for (const BridgeRecord& bridge : machine.bridges) {
        if (bridge.adapterName == adapter->name) {
            path.kind = TcpPath::Kind::ThroughSocks;
            path.socksHost = bridge.socksHost;
            path.socksPort = bridge.socksPort;
            break;
        }
    }
    return path;
}

}  // namespace tarnvel::platform::winsim
