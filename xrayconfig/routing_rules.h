#pragma once
// The service's own Xray routing rules, spliced in front of the UI's rules.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tarnvel::xrayconfig {

// Writes the rule list (API, server host, direct hosts, own processes,
// bypassed applications, DNS servers, catch-all to "proxy") into the
// configuration's routing rules, ahead of the UI's rules. True when the rules
// were spliced in; false, with the text unchanged, when there was nothing to
// route direct or no place for the rules.
bool InjectRoutingRules(std::string& config, std::string_view serverHost,
                        const std::vector<std::string>& directHosts,
                        const std::vector<std::string>& blockedApps,
                        const std::vector<std::string>& dnsServers);

// The "direct" rule of one host: an "ip" rule for a dotted quad, a "domain"
// rule for anything else (written unchanged, prefixes such as "domain:" kept).
std::string BuildHostRule(std::string_view host);

// The host rules of the non-empty entries, in order.
std::string BuildDirectHostRules(const std::vector<std::string>& hosts);

// Ordered executable names without duplicates (compared lower-cased): each
// bypassed application's file name or its related processes, then the
// executables of its Store package folder.
std::vector<std::string> BuildProcessList(const std::vector<std::string>& blockedApps);

// The "direct" process rules of BuildProcessList(blockedApps).
std::string BuildProcessRules(const std::vector<std::string>& blockedApps);

// For an entry inside a Store package folder (its path holds
// "\WindowsApps\"), appends up to 12 executables of that folder that are
// neither in `seen` nor uninstallers, updaters or helpers. A folder that
// cannot be listed adds nothing, and so does a network path or a path with a
// ".." step: the entry comes from the UI and is listed with the service's
// rights.
void AddStoreAppExecutables(std::string_view entry, std::vector<std::string>& processList,
                            std::unordered_set<std::string>& seen);

}  // namespace tarnvel::xrayconfig
