// The proxy sharing firewall rule against the emulated machine.

#include "split/proxy_sharing.h"

#include <gtest/gtest.h>

#include "platform/host/winsim/machine_store.h"
#include "tests/routing/network_fixture.h"

namespace tarnvel::testing {
namespace {

namespace winsim = platform::winsim;

// Collects every firewall rule on the emulated machine with exactly the sharing rule's name, so a
// test can detect duplicates left by repeated opens.
std::vector<winsim::FirewallRule> SharingRules() {
    std::vector<winsim::FirewallRule> rules;
    for (const winsim::FirewallRule& rule : winsim::ReadMachine().firewallRules) {
        if (rule.name == "Tarnvel Proxy Sharing") {
            rules.push_back(rule);
        }
    }
    return rules;
}

// Returns the first setting named key, or "" when the rule lacks it, so a missing setting fails
// the comparison instead of throwing.
std::string Setting(const winsim::FirewallRule& rule, const std::string& key) {
    for (const auto& [name, value] : rule.settings) {
        if (name == key) {
            return value;
        }
    }
    return {};
}

TEST(ProxySharingCommand, Ports) {
    struct Case {
        std::vector<std::int32_t> ports;
        const char* localport;  // nullptr: no command
    } cases[] = {
        {{1080}, "1080"},        {{1080, 8080, 10808}, "1080,8080,10808"},
        {{1, 65535}, "1,65535"}, {{}, nullptr},
        {{0}, nullptr},          {{1080, 65536}, nullptr},
        {{-1}, nullptr},
    };
    // Ports keep their input order, joined by commas, e.g. {1080, 8080, 10808} gives
    // localport=1080,8080,10808; an empty list or any port outside 1..65535 yields no command at
    // all.
    for (const Case& c : cases) {
        std::optional<std::string> command = split::ProxySharingAddCommand(c.ports);
        if (c.localport == nullptr) {
            EXPECT_FALSE(command) << ::testing::PrintToString(c.ports);
            continue;
        }
        EXPECT_EQ(command, std::string("netsh advfirewall firewall add rule name=\"Tarnvel Proxy "
                                       "Sharing\" dir=in action=allow protocol=TCP localport=") +
                               c.localport + " profile=private,domain remoteip=LocalSubnet");
    }
}

class ProxySharingTest : public NetworkTest {};

TEST_F(ProxySharingTest, OpenReplacesTheRuleAndDeleteRemovesIt) {
    split::OpenProxySharing({1080, 8080});
    split::OpenProxySharing({1080, 8080});  // two connects in a row
    // One rule after two opens shows that each open replaces the earlier rule instead of adding
    // another.
    std::vector<winsim::FirewallRule> rules = SharingRules();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(Setting(rules[0], "localport"), "1080,8080");
    EXPECT_EQ(Setting(rules[0], "dir"), "in");
    EXPECT_EQ(Setting(rules[0], "profile"), "private,domain");
    EXPECT_EQ(Setting(rules[0], "remoteip"), "LocalSubnet");
    // Both opens log the port line, so the count is 2 even though only one rule remains.
    EXPECT_EQ(Count(Log(), "proxy-share: opening firewall for ports 1080,8080"), 2u);

    split::DeleteProxySharingRule();
    EXPECT_TRUE(SharingRules().empty());
}

TEST_F(ProxySharingTest, EmptyListDeletesTheOldRuleAndAddsNone) {
    split::OpenProxySharing({1080});
    ASSERT_EQ(SharingRules().size(), 1u);
    // Clearing the recorded commands here means the comparison below sees only what the empty open
    // runs.
    ClearCommands();
    split::OpenProxySharing({});
    EXPECT_TRUE(SharingRules().empty());
    EXPECT_EQ(Commands(),
              std::vector<std::string>{
                  "netsh.exe advfirewall firewall delete rule name=Tarnvel Proxy Sharing"});
    // The empty open adds no proxy-share log line of its own beyond the single one expected.
    EXPECT_EQ(Count(Log(), "proxy-share:"), 1u);
}

}  // namespace
}  // namespace tarnvel::testing
