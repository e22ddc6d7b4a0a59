#pragma once
// The WFP DNS guard: while the tunnel is up, outbound TCP and UDP to port 53
// (IPv4 and IPv6) is blocked on every interface but the tunnel, and so is
// every outbound IPv6 connection; only the Xray process may reach the
// session's DNS servers on port 53 directly over IPv4. The filters live in a
// dynamic engine session, so the engine deletes them when the handle closes
// or the process dies.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/network_types.h"
#include "platform/wfp_engine.h"

namespace tarnvel::dns {

inline constexpr const char* kGuardProviderKey = "{7E2A9C41-5B3D-4F01-8C6E-1A2B3C4D5E61}";
inline constexpr const char* kGuardSublayerKey = "{7E2A9C41-5B3D-4F00-8C6E-1A2B3C4D5E61}";
inline constexpr std::size_t kMaxPermitHosts = 4;
inline constexpr std::size_t kMaxGuardFilters = 24;

// The distinct IPv4 DNS servers the Xray process may reach directly: the
// first four in list order. Logs every string that is not an IPv4 address.
std::vector<platform::Ipv4Address> CollectPermitHosts(const std::vector<std::string>& dnsServers);

// One filter of the set with the log line its failed add writes (the status
// code is inserted after `failurePrefix`, `failureSuffix` follows it).
struct GuardFilter {
    platform::WfpFilter filter;
    std::string failurePrefix;
    std::string failureSuffix;
};

// The whole filter set, in order of addition: a UDP and a TCP permit per
// host, the four DNS blocks (v4 udp, v4 tcp, v6 udp, v6 tcp) and the IPv6
// block.
std::vector<GuardFilter> BuildGuardFilters(std::uint64_t tunnelLuid,
                                           const std::vector<std::uint8_t>& xrayAppId,
                                           const std::vector<platform::Ipv4Address>& hosts);

class DnsGuard {
  public:
    // The process-wide guard, created on first use; its destruction at
    // process exit removes what it holds.
    static DnsGuard& Instance();

    DnsGuard() = default;
    ~DnsGuard();
    DnsGuard(const DnsGuard&) = delete;
    DnsGuard& operator=(const DnsGuard&) = delete;

    // Replaces any earlier set with the guard for `tunnelLuid`. False, with
    // nothing left in the engine, on any failure (each logged once).
    bool Install(std::uint64_t tunnelLuid, const std::string& xrayPath,
                 const std::vector<std::string>& dnsServers);

    // Deletes the filters, sublayer and provider this object added and
    // closes its engine session. Safe at any time, from any thread.
    void Remove();

    // Deletes the guard's objects that an earlier process left behind,
    // through a session of its own.
    static void PurgeStale();

    [[nodiscard]] bool IsInstalled() const;

  private:
    bool OpenEngine();
    void RemoveLocked();
    bool InstallLocked(std::uint64_t tunnelLuid, const std::string& xrayPath,
                       const std::vector<std::string>& dnsServers);

    mutable std::mutex mutex_;
    std::unique_ptr<platform::WfpSession> engine_;
    bool installed_ = false;
    std::vector<std::uint64_t> filterIds_;
};

}  // namespace tarnvel::dns
