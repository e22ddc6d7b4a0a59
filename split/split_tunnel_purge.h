#pragma once
// Removal of filtering objects an earlier process left in the WFP engine.

#include "platform/network_types.h"

namespace tarnvel::split {

// The split-tunnel provider and sublayer keys.
inline constexpr const char* kSplitTunnelProviderKey = "{2D8F4B6A-1C3E-4A01-9B5D-7E6F8A9B0C12}";
inline constexpr const char* kSplitTunnelSublayerKey = "{2D8F4B6A-1C3E-4A00-9B5D-7E6F8A9B0C12}";

// Opens a lasting (not dynamic) engine session, deletes every filter whose
// provider key is `providerKey` or whose sublayer key is `sublayerKey`, then
// the sublayer and the provider. False only when the engine cannot be
// opened; every other error is ignored. Filters of anyone else stay.
bool PurgeWfpObjects(const platform::Guid& providerKey, const platform::Guid& sublayerKey);

// PurgeWfpObjects with the split-tunnel keys; logs
// "split-tunnel: purged stale objects (if present)" when the engine opened.
void PurgeSplitTunnelLeftovers();

}  // namespace tarnvel::split
