// The product's session settings: the build's probe URLs.
#include "vpn/probe_urls.h"
#include "vpn/session_settings.h"

namespace tarnvel {

SessionSettings ProductSessionSettings() {
    SessionSettings settings;
    settings.probeUrls = {kProbeUrls[0], kProbeUrls[1]};
    return settings;
}

}  // namespace tarnvel
