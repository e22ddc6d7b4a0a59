/*
 * PrepareVpnConfig rewrites the configuration as raw text, one guarded edit after another. DNS
 * servers and the server host are read from the untouched input first. The rewrite then changes
 * IPv6 loopback listen addresses and adds stats, policy and api objects only when their keys are
 * absent. It adds a DNS section when the existing servers array is empty or missing, then adds
 * routing rules, a TUN inbound for split tunnelling and finally the api inbound. Each root
 * insertion goes directly after the first '{', so a later insertion ends up above an earlier one.
 */
#include "xrayconfig/vpn_config.h"

#include "log/tunnel_log.h"
#include "xrayconfig/config_regex.h"
#include "xrayconfig/developer_log.h"
#include "xrayconfig/dns_servers.h"
#include "xrayconfig/native_tun.h"
#include "xrayconfig/routing_rules.h"
#include "xrayconfig/server_address.h"
#include "xrayconfig/text_edit.h"

namespace tarnvel::xrayconfig {

namespace {

// Each member text ends with the comma that InsertLeadingMembers expects and drops when the
// container is empty.
constexpr std::string_view kStatsObject = "\n\"stats\": {},";
constexpr std::string_view kStatsPolicy =
    "\n\"policy\": { \"system\": { \"statsOutboundUplink\": true, \"statsOutboundDownlink\": true "
    "} },";
constexpr std::string_view kApiObject =
    "\n\"api\": { \"tag\": \"api\", \"services\": [\"StatsService\"] },";
constexpr std::string_view kApiInbound =
    "\n"
    "    {\n"
    "      \"tag\": \"api\",\n"
    "      \"port\": 10086,\n"
    "      \"listen\": \"127.0.0.1\",\n"
    "      \"protocol\": \"dokodemo-door\",\n"
    "      \"settings\": { \"address\": \"127.0.0.1\" }\n"
    "    },";

// The configuration's own DNS is kept when its "servers" array holds
// anything besides white space.
bool HasUsableDnsServers(std::string_view config) {
    ArrayBounds bounds{};
    if (!FindDnsServersArray(config, 1999, 63, bounds)) {
        return false;
    }
    return SkipJsonSpace(config, bounds.open + 1) < bounds.close;
}

// For {"a","b"} the result is "a/b"; an empty list gives "".
std::string JoinWithSlash(const std::vector<std::string>& items) {
    std::string joined;
    for (const std::string& item : items) {
        if (!joined.empty()) {
            joined += '/';
        }
        joined += item;
    }
    return joined;
}

void InsertApiInbound(std::string& text) {
    const std::size_t inbounds = FindQuotedKey(text, "inbounds");
    // The edit is skipped when the text has no inbounds key or already holds a dokodemo-door
    // literal, so a second call adds no duplicate.
    if (inbounds == kNotFound ||
        FindLiteral(text, 0, "dokodemo-door", false) != std::string::npos) {
        return;
    }
    // The first '[' after the key is taken as the inbounds array.
    const std::size_t open = text.find('[', inbounds);
    if (open != std::string::npos) {
        InsertLeadingMembers(text, open, kApiInbound);
    }
}

}  // namespace

std::string PrepareVpnConfig(std::string_view config, const ClientMetadata& metadata,
                             std::vector<std::string>& configuredDnsServers) {
    static const Pattern kIpv6LoopbackListen = CompilePattern(R"re("listen"\s*:\s*"\[::1\]")re");

    // This reads the caller's original text, so a DNS section injected below is never reported as
    // configured.
    configuredDnsServers = ExtractConfiguredDnsServers(config);
    const std::vector<std::string> dnsServers = GetDnsServerList(configuredDnsServers);
    const std::string serverHost = ExtractServerAddress(config);

    std::string text = ReplaceAllMatches(config, kIpv6LoopbackListen, "\"listen\": \"127.0.0.1\"");
    if (!ContainsQuotedKey(text, "stats")) {
        InsertAtTopOfRoot(text, kStatsObject);
    }
    if (!ContainsQuotedKey(text, "policy")) {
        InsertAtTopOfRoot(text, kStatsPolicy);
    }
    if (!ContainsQuotedKey(text, "api")) {
        InsertAtTopOfRoot(text, kApiObject);
    }
    // The check runs after the stats, policy and api inserts, which add no dns key and so cannot
    // change its result.
    const bool dnsKept = HasUsableDnsServers(text);
    if (!dnsKept) {
        InsertAtTopOfRoot(text, "\n\"dns\":{\"servers\":" + FormatJsonStringArray(dnsServers) +
                                    ",\"queryStrategy\":\"UseIPv4\"},");
    }
    WriteTunnelLog(
        "OS DNS=" + JoinWithSlash(dnsServers) +
        (dnsKept ? "; Xray DNS kept from Flutter/server" : "; Xray DNS injected as OS list"));

    std::vector<std::string> directHosts;
    if (!metadata.panelHost.empty()) {
        directHosts.push_back(metadata.panelHost);
    }
    directHosts.insert(directHosts.end(), metadata.directDomains.begin(),
                       metadata.directDomains.end());
    if (InjectRoutingRules(text, serverHost, directHosts, metadata.blockedApps, dnsServers)) {
        WriteDeveloperLine("VPN Service: Added routing rules - VPN server (" + serverHost +
                           ") + app panel -> direct, all other -> proxy");
        if (!metadata.blockedApps.empty()) {
            WriteTunnelLog("Xray process bypass rules: " +
                           std::to_string(metadata.blockedApps.size()));
        }
        WriteTunnelLog("Xray routing rules injected (api/stats + bypass)");
    } else {
        WriteTunnelLog("WARNING: failed to inject Xray routing rules (stats will be 0)");
    }

    if (!metadata.blockedApps.empty()) {
        text = InjectNativeTunInbound(text, dnsServers);
        WriteTunnelLog("split-tunnel: Xray native TUN inbound injected (per-process bypass)");
    }
    // The api inbound is added last, so its dokodemo-door check sees the text after TUN injection.
    InsertApiInbound(text);
    return text;
}

}  // namespace tarnvel::xrayconfig
