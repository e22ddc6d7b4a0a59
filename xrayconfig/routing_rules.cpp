/*
 * Builds the service's own Xray routing rules as JSON text fragments and splices them into a
 * configuration string. Each rule is a field-type object ending in "},\n", so fragments
 * concatenate directly. InjectRoutingRules assembles them in a fixed order and puts them in one of
 * three places. They go at the front of an existing rules array, into an existing routing object
 * as a new rules member, or into a new routing object at the top of the root.
 */
#include "xrayconfig/routing_rules.h"

#include "xrayconfig/config_regex.h"
#include "xrayconfig/dns_servers.h"
#include "xrayconfig/text_edit.h"

namespace tarnvel::xrayconfig {

namespace {

// Sends traffic of the inbound tagged "api" to the outbound tagged "api"; it is always the first
// rule.
constexpr std::string_view kApiRule =
    "    {\n"
    "      \"type\": \"field\",\n"
    "      \"inboundTag\": [\"api\"],\n"
    "      \"outboundTag\": \"api\"\n"
    "    },\n";

// Routes the listed process names direct; added only when blockedApps is non-empty.
constexpr std::string_view kOwnProcessRule =
    "    {\n"
    "      \"type\": \"field\",\n"
    "      \"process\": [\"self/\", \"xray/\", \"tarnvel/\", \"tarnvel_tunnel_service/\"],\n"
    "      \"outboundTag\": \"direct\"\n"
    "    },\n";

// Always the last rule: any TCP or UDP traffic no earlier rule matched goes to "proxy".
constexpr std::string_view kCatchAllRule =
    "    {\n"
    "      \"type\": \"field\",\n"
    "      \"network\": \"tcp,udp\",\n"
    "      \"outboundTag\": \"proxy\"\n"
    "    },\n";

constexpr std::string_view kRulesOpener = "\n  \"rules\": [\n";
constexpr std::string_view kRulesCloser = "  ],";
// Used when no "routing" key exists; its closing "}," makes it a leading member of the root.
constexpr std::string_view kRoutingOpener =
    "\n\"routing\": {\n"
    "  \"domainStrategy\": \"IPIfNonMatch\",\n"
    "  \"rules\": [\n";
constexpr std::string_view kRoutingCloser =
    "  ]\n"
    "},";

// A "direct" rule whose only condition is `condition` (a member line's body).
std::string DirectRule(std::string_view condition) {
    std::string rule;
    // The extra room covers the fixed text written around condition.
    rule.reserve(96 + condition.size());
    rule.append("    {\n      \"type\": \"field\",\n      ");
    rule.append(condition);
    rule.append(",\n      \"outboundTag\": \"direct\"\n    },\n");
    return rule;
}

bool IsDottedQuad(std::string_view host) {
    static const Pattern kIpv4 = CompilePattern(R"re(^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}$)re");
    TextMatch match;
    return SearchIn(host, kIpv4, match);
}

std::string BuildDnsRule(const std::vector<std::string>& dnsServers) {
    return DirectRule("\"ip\": [" + JoinQuoted(GetDnsServerList(dnsServers), ", ") + "]");
}

}  // namespace

std::string BuildHostRule(std::string_view host) {
    const std::string_view kind = IsDottedQuad(host) ? "ip" : "domain";
    std::string condition;
    condition.append("\"").append(kind).append("\": [\"").append(host).append("\"]");
    return DirectRule(condition);
}

std::string BuildDirectHostRules(const std::vector<std::string>& hosts) {
    std::string rules;
    for (const std::string& host : hosts) {
        if (!host.empty()) {
            rules += BuildHostRule(host);
        }
    }
    return rules;
}

std::string BuildProcessRules(const std::vector<std::string>& blockedApps) {
    std::string rules;
    for (const std::string& name : BuildProcessList(blockedApps)) {
        rules += DirectRule("\"process\": [\"" + name + "\"]");
    }
    return rules;
}

bool InjectRoutingRules(std::string& config, std::string_view serverHost,
                        const std::vector<std::string>& directHosts,
                        const std::vector<std::string>& blockedApps,
                        const std::vector<std::string>& dnsServers) {
    // With nothing to route direct, the config is left as is and false returned, even when
    // dnsServers is non-empty.
    if (serverHost.empty() && directHosts.empty() && blockedApps.empty()) {
        return false;
    }
    std::string rules(kApiRule);
    if (!serverHost.empty()) {
        rules += BuildHostRule(serverHost);
    }
    rules += BuildDirectHostRules(directHosts);
    if (!blockedApps.empty()) {
        rules += kOwnProcessRule;
    }
    rules += BuildProcessRules(blockedApps);
    rules += BuildDnsRule(dnsServers);
    rules += kCatchAllRule;

    // The rule list without its separating comma, for a fresh "rules" array.
    std::string lastRuleClosed = rules;
    // Removes the comma after the catch-all rule, which is the last comma in the text, so the list
    // can close a fresh array; rules keeps it because it goes in front of existing rules.
    lastRuleClosed.erase(lastRuleClosed.rfind(','), 1);

    const std::size_t routing = FindQuotedKey(config, "routing");
    if (routing == kNotFound) {
        return InsertAtTopOfRoot(
            config, std::string(kRoutingOpener) + lastRuleClosed + std::string(kRoutingCloser));
    }
    const std::size_t rulesKey = FindQuotedKey(config, "rules", routing);
    if (rulesKey != kNotFound) {
        const std::size_t open = config.find('[', rulesKey);
        if (open == std::string::npos) {
            return false;
        }
        // Prepended right after '[' on a new line; InsertLeadingMembers drops the final comma when
        // the array was empty.
        InsertLeadingMembers(config, open, "\n" + rules);
        return true;
    }
    // routing exists without rules: a new rules member goes in at the start of the routing object.
    const std::size_t open = config.find('{', routing);
    if (open == std::string::npos) {
        return false;
    }
    InsertLeadingMembers(config, open,
                         std::string(kRulesOpener) + lastRuleClosed + std::string(kRulesCloser));
    return true;
}

}  // namespace tarnvel::xrayconfig
