// The host build's session settings. The emulated machine has no route to
// the public probe hosts, so its demonstrations and end-to-end runs may name
// their own probe URLs in TARNVEL_WINSIM_PROBE_URL_PRIMARY and
// TARNVEL_WINSIM_PROBE_URL_SECONDARY; unset, the build's URLs apply. The
// Windows build has no such override.
#include <cstdlib>

#include "vpn/probe_urls.h"
#include "vpn/session_settings.h"

namespace tarnvel {

namespace {

std::string UrlFromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

}  // namespace

SessionSettings ProductSessionSettings() {
    SessionSettings settings;
    settings.probeUrls = {UrlFromEnvironment("TARNVEL_WINSIM_PROBE_URL_PRIMARY", kProbeUrls[0]),
                          UrlFromEnvironment("TARNVEL_WINSIM_PROBE_URL_SECONDARY", kProbeUrls[1])};
    return settings;
}

}  // namespace tarnvel
