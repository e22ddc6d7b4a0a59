#pragma once
// The two URLs the connect sequences probe, a build setting
// (TARNVEL_PROBE_URL_PRIMARY / TARNVEL_PROBE_URL_SECONDARY).

namespace tarnvel {

#ifndef TARNVEL_PROBE_URL_PRIMARY
#define TARNVEL_PROBE_URL_PRIMARY "https://www.gstatic.com/generate_204"
#endif
#ifndef TARNVEL_PROBE_URL_SECONDARY
#define TARNVEL_PROBE_URL_SECONDARY "https://cp.cloudflare.com/generate_204"
#endif

inline constexpr const char* kProbeUrls[2] = {TARNVEL_PROBE_URL_PRIMARY,
                                              TARNVEL_PROBE_URL_SECONDARY};

}  // namespace tarnvel
