#pragma once
// Network profiles through the COM Network List Manager.

#include <optional>
#include <string>
#include <vector>

namespace tarnvel::platform {

struct NetworkProfile {
    std::string id;    // the network id, "{GUID}"
    std::string name;  // INetwork::GetName, UTF-8
};

// INetworkListManager::GetNetworks(NLM_ENUM_NETWORK_ALL). Empty when COM or
// the manager fails.
std::optional<std::vector<NetworkProfile>> ListNetworkProfiles();

// INetwork::SetName. False when the network is unknown or the call fails.
bool RenameNetworkProfile(const std::string& id, const std::string& name);

}  // namespace tarnvel::platform
