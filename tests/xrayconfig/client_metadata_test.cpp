/*
 * Tests ParseClientMetadata, which reads the client-only members, the "tarnvelMeta" object and the
 * "__tarnvel_blocked_apps" array, from a configuration string and cuts them out of that string in
 * place. Each test hands over a mutable string and checks both the returned ClientMetadata and the
 * exact text left behind. The cases cover per-item filtering of apps, hosts, domains and ports,
 * and where commas and whitespace go after a removal. They also cover case-sensitive key matching,
 * unclosed values, and key text that appears only as a string value.
 */
#include "xrayconfig/client_metadata.h"

#include <gtest/gtest.h>

#include "tests/xrayconfig/test_support.h"

namespace tarnvel::xrayconfig {
namespace {

using testing::IsValidJson;
using testing::LoadFixture;

TEST(ClientMetadata, ReadsAndRemovesBothMembersFromARealConfiguration) {
    std::string config = LoadFixture("vless_reality.json");
    ClientMetadata metadata = ParseClientMetadata(config);

    // The raw string keeps doubled backslashes, so items come back with their JSON escapes as
    // written, not unescaped.
    EXPECT_EQ(
        metadata.blockedApps,
        (std::vector<std::string>{R"(C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe)",
                                  "telegram.exe"}));
    EXPECT_EQ(metadata.panelHost, "panel.example.net");
    EXPECT_EQ(metadata.bypassSubnets, (std::vector<std::string>{"192.168.0.0/16", "10.0.0.0/8"}));
    EXPECT_EQ(metadata.directDomains,
              (std::vector<std::string>{"domain:bank.example", "203.0.113.7"}));
    EXPECT_EQ(metadata.shareProxyPorts, (std::vector<std::int32_t>{10808}));

    // No "tarnvel" text is left anywhere, so both members were removed.
    EXPECT_EQ(config.find("tarnvel"), std::string::npos);
    ASSERT_TRUE(IsValidJson(config)) << config;
    // The neighbouring "routing" member must survive the cut.
    EXPECT_NE(config.find("\"routing\""), std::string::npos);
}

TEST(ClientMetadata, ConfigurationWithoutMembersIsUntouched) {
    std::string config = LoadFixture("trojan.json");
    const std::string before = config;
    // An empty ClientMetadata is what comes back when neither member exists, and the text must be
    // byte-for-byte unchanged.
    EXPECT_EQ(ParseClientMetadata(config), ClientMetadata{});
    EXPECT_EQ(config, before);
}

TEST(ClientMetadata, ItemChecks) {
    struct Case {
        std::string apps;  // array body
        std::vector<std::string> accepted;
    };
    // The 254-byte name is rejected while the 253-byte one is kept, so a 253-byte item is still
    // accepted.
    const std::string longName = std::string(250, 'a') + ".exe";  // 254 bytes
    // Names with spaces or parentheses, non-ASCII bytes, or a trailing slash are dropped; a
    // forward slash inside a name is kept.
    const Case cases[] = {
        {R"("C:\\Apps\\x.exe", "y.exe")", {R"(C:\\Apps\\x.exe)", "y.exe"}},
        {R"("Game (x86).exe", "ok-app_1.exe")", {"ok-app_1.exe"}},
        {"\"caf\xC3\xA9.exe\", \"cafe.exe\"", {"cafe.exe"}},
        {"\"" + longName + "\", \"" + longName.substr(1) + "\"", {longName.substr(1)}},
        {R"("D:/games/", "a/b.exe")", {"a/b.exe"}},
    };
    for (const Case& c : cases) {
        std::string config = R"({"__tarnvel_blocked_apps": [)" + c.apps + "]}";
        EXPECT_EQ(ParseClientMetadata(config).blockedApps, c.accepted) << c.apps;
        // With the only member gone, just the empty braces remain.
        EXPECT_EQ(config, "{}");
    }
}

TEST(ClientMetadata, HostPortAndDomainChecks) {
    const std::string host254(254, 'h');
    std::string config =
        R"({"tarnvelMeta": {"panelHost": ")" + host254 +
        R"(", "directDomains": ["ok.example", "bad/path", "full:x.y", "*.w.example"],
        "shareProxyPorts": [0, 1, 65535, 65536, "80", 99999]}})";
    ClientMetadata metadata = ParseClientMetadata(config);
    // The 254-character host is rejected, which leaves panelHost empty.
    EXPECT_EQ(metadata.panelHost, "");
    EXPECT_EQ(metadata.directDomains,
              (std::vector<std::string>{"ok.example", "full:x.y", "*.w.example"}));
    // Port 0 and values above 65535 are dropped, the quoted "80" is accepted as 80, and "bad/path"
    // is dropped from the domains.
    EXPECT_EQ(metadata.shareProxyPorts, (std::vector<std::int32_t>{1, 65535, 80}));
    EXPECT_EQ(config, "{}");

    std::string slash = R"({"tarnvelMeta": {"panelHost": "panel.example/admin"}})";
    EXPECT_EQ(ParseClientMetadata(slash).panelHost, "");
}

TEST(ClientMetadata, RemovalKeepsJsonValidWhereverTheMemberStands) {
    struct Case {
        const char* before;
        const char* after;
    };
    // If the member comes first, it goes with the comma after it but the following space stays ({
    // "b": 2}); if it comes last, the comma before it goes; a "}" inside a string does not end the
    // value.
    const Case cases[] = {
        {R"({"a": 1, "tarnvelMeta": {"panelHost": "p"}, "b": 2})", R"({"a": 1, "b": 2})"},
        {R"({"tarnvelMeta": {}, "b": 2})", R"({ "b": 2})"},
        {R"({"a": 1, "tarnvelMeta": {"x": [1, {"y": "}"}]}})", R"({"a": 1})"},
        {R"({"tarnvelMeta": {"bypassSubnets": []}})", R"({})"},
        {"{\n  \"a\": 1,\n  \"__tarnvel_blocked_apps\": [\"x.exe\"],\n  \"tarnvelMeta\": {}\n}",
         "{\n  \"a\": 1}"},
        {R"({"__tarnvel_blocked_apps": ["x.exe"], "tarnvelMeta": {}})", R"({ })"},
    };
    for (const Case& c : cases) {
        std::string config = c.before;
        ParseClientMetadata(config);
        EXPECT_EQ(config, c.after) << c.before;
        EXPECT_TRUE(IsValidJson(config)) << config;
    }
}

TEST(ClientMetadata, KeyInAnotherCaseIsNotMetadata) {
    // Key matching is case-sensitive, so "TarnvelMeta" is left alone.
    std::string config = R"({"TarnvelMeta": {"panelHost": "p.example"}, "a": 1})";
    const std::string before = config;
    EXPECT_EQ(ParseClientMetadata(config), ClientMetadata{});
    EXPECT_EQ(config, before);
}

TEST(ClientMetadata, UnclosedValueLeavesTextButKeepsItemsRead) {
    std::string config =
        R"({"a": 1, "__tarnvel_blocked_apps": ["x.exe"], "tarnvelMeta": {"panelHost": "p.example")";
    // The closed array is cut out, while the unclosed object stays in the text even though
    // panelHost was already read from it.
    const std::string afterApps = R"({"a": 1, "tarnvelMeta": {"panelHost": "p.example")";
    ClientMetadata metadata = ParseClientMetadata(config);
    EXPECT_EQ(metadata.blockedApps, std::vector<std::string>{"x.exe"});
    EXPECT_EQ(metadata.panelHost, "p.example");
    EXPECT_EQ(config, afterApps);
}

// A scalar value is removed with its key alone; the next bracketed value in
// the text is not taken in its place.
TEST(ClientMetadata, ScalarValueDoesNotSwallowTheNextMember) {
    // Each case has a null, string or number value directly before a bracketed member that must
    // stay.
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {R"({"tarnvelMeta": null, "inbounds": [{"port": 1}]})", R"({ "inbounds": [{"port": 1}]})"},
        {R"({"a": [1], "__tarnvel_blocked_apps": "x.exe"})", R"({"a": [1]})"},
        {R"({"__tarnvel_blocked_apps": 0, "b": {"c": 1}})", R"({ "b": {"c": 1}})"},
    };
    for (const auto& c : cases) {
        std::string config = c.before;
        ParseClientMetadata(config);
        EXPECT_EQ(config, c.after);
    }
}

TEST(ClientMetadata, KeyTextThatIsNotAMemberStaysInPlace) {
    // "tarnvelMeta" appearing only as a string value is not a key, so nothing is removed.
    std::string config = R"({"note": "tarnvelMeta", "x": {"y": 1}})";
    const std::string before = config;
    ParseClientMetadata(config);
    EXPECT_EQ(config, before);
}

}  // namespace
}  // namespace tarnvel::xrayconfig
