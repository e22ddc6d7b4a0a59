/*
 * Clears split-tunnel WFP objects that an earlier process left behind. Matching filters are
 * deleted before the sublayer and provider they refer to.
 */
#include "split/split_tunnel_purge.h"

#include <vector>

#include "log/tunnel_log.h"
#include "platform/wfp_engine.h"

namespace tarnvel::split {

bool PurgeWfpObjects(const platform::Guid& providerKey, const platform::Guid& sublayerKey) {
    platform::WfpOpenResult engine = platform::OpenWfpEngine(false);
    if (engine.status != platform::kWfpOk || !engine.session) {
        return false;
    }
    std::vector<platform::WfpFilter> filters;
    // A failed enumeration still leaves what it listed before the error.
    (void)engine.session->ListFilters(filters);
    // A filter with no provider key can match only through its sublayer key.
    for (const platform::WfpFilter& filter : filters) {
        const bool ours = filter.sublayerKey == sublayerKey ||
                          (filter.providerKey && *filter.providerKey == providerKey);
        if (ours) {
            (void)engine.session->DeleteFilterById(filter.id);
        }
    }
    (void)engine.session->DeleteSublayerByKey(sublayerKey);
    (void)engine.session->DeleteProviderByKey(providerKey);
    // Returns true even when some deletions failed, so the caller learns only that the engine
    // opened.
    return true;
}

void PurgeSplitTunnelLeftovers() {
    if (PurgeWfpObjects(*platform::ParseGuid(kSplitTunnelProviderKey),
                        *platform::ParseGuid(kSplitTunnelSublayerKey))) {
        WriteTunnelLog("split-tunnel: purged stale objects (if present)");
    }
}

}  // namespace tarnvel::split
