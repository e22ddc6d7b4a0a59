/*
 * Tests the rewriting of an Xray configuration at VPN start, together with the DNS list
 * extraction, the DNS list formatting and the native TUN inbound injection it relies on.
 * PrepareFromUi runs a rewrite the way the session does: it parses the metadata first, then calls
 * PrepareVpnConfig, and it captures the stderr and tunnel log lines produced along the way.
 * RuleTexts and InboundTags reduce the parsed result to ordered lists, so whole rule and inbound
 * sequences can be compared exactly. Fragments are inserted as text, so several checks match exact
 * prefixes and substrings of the output, not only its parsed form.
 */
#include "xrayconfig/vpn_config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/temp_machine.h"
#include "tests/xrayconfig/test_support.h"
#include "xrayconfig/dns_servers.h"
#include "xrayconfig/native_tun.h"

namespace tarnvel::xrayconfig {
namespace {

using nlohmann::json;
using testing::CountOf;
using testing::IsValidJson;
using testing::LoadFixture;
using testing::TunnelLogLines;

// What one rewrite produced: the output text, the DNS list PrepareVpnConfig filled in, the tunnel
// log lines and everything the rewrite wrote to stderr.
struct Prepared {
    std::string text;
    std::vector<std::string> configuredDns;
    std::vector<std::string> log;
    std::string stderrText;
};

// Runs a VPN start's rewriting on a fixture the way the session does:
// metadata first, then the rewrite.
Prepared PrepareFromUi(std::string config) {
    ClientMetadata metadata = ParseClientMetadata(config);
    Prepared result;
    // Seeded with a dummy entry so the tests show the list is replaced, not appended to:
    // ConfigurationWithoutRoutingOrDns expects it to come back empty.
    result.configuredDns = {"stale"};
    ::testing::internal::CaptureStderr();
    result.text = PrepareVpnConfig(config, metadata, result.configuredDns);
    result.stderrText = ::testing::internal::GetCapturedStderr();
    result.log = TunnelLogLines();
    return result;
}

// Each rule as a compact JSON text, for order checks.
std::vector<std::string> RuleTexts(const json& config) {
    std::vector<std::string> rules;
    // at() throws when "routing" or "rules" is missing, so a missing section fails the test
    // instead of comparing as an empty list.
    for (const json& rule : config.at("routing").at("rules")) {
        // dump() with no indent gives compact text with object keys in sorted order, which is why
        // the expected rule constants below list their keys alphabetically.
        rules.push_back(rule.dump());
    }
    return rules;
}

std::vector<std::string> InboundTags(const json& config) {
    std::vector<std::string> tags;
    for (const json& inbound : config.at("inbounds")) {
        // An inbound without a tag still takes its slot as "", so positions in the list match
        // positions in the array.
        tags.push_back(inbound.value("tag", ""));
    }
    return tags;
}

// Keys are written in sorted order to match what dump() produces for a parsed rule.
const std::string kApiRule = R"({"inboundTag":["api"],"outboundTag":"api","type":"field"})";
const std::string kOwnRule =
    R"({"outboundTag":"direct","process":["self/","xray/","tarnvel/","tarnvel_tunnel_service/"],"type":"field"})";
const std::string kCatchAll = R"({"network":"tcp,udp","outboundTag":"proxy","type":"field"})";

std::string Direct(const std::string& kind, const std::string& values) {
    return json{
        {kind, json::parse("[" + values + "]")}, {"outboundTag", "direct"}, {"type", "field"}}
        .dump();
}

// Split-tunnel VLESS: the plain DNS servers become both the OS list and the TUN inbound's list,
// and the configuration's own DNS section is kept, not replaced.
TEST(PrepareVpnConfig, SplitTunnelVlessConfiguration) {
    tarnvel::testing::TempMachine machine;
    const Prepared prepared = PrepareFromUi(LoadFixture("vless_reality.json"));
    ASSERT_TRUE(IsValidJson(prepared.text)) << prepared.text;
    const json config = json::parse(prepared.text);

    EXPECT_EQ(prepared.configuredDns, (std::vector<std::string>{"1.1.1.1", "8.8.8.8"}));
    EXPECT_EQ(
        prepared.log,
        (std::vector<std::string>{
            "OS DNS=1.1.1.1/8.8.8.8; Xray DNS kept from Flutter/server",
            "Xray process bypass rules: 2", "Xray routing rules injected (api/stats + bypass)",
            "split-tunnel: Xray native TUN inbound injected (per-process bypass)"}));
    // The server address appears with its letter case unchanged in the stderr message.
    EXPECT_NE(prepared.stderrText.find("VPN Service: Added routing rules - VPN server "
                                       "(Edge.Example.COM) + app panel -> direct, all other -> "
                                       "proxy\n"),
              std::string::npos);

    // F3, F2, F1 at the top of the root object, in that order; the DNS kept.
    EXPECT_EQ(
        prepared.text.rfind("{\n\"api\": { \"tag\": \"api\", \"services\": [\"StatsService\"] },\n"
                            "\"policy\": { \"system\": { \"statsOutboundUplink\": true, "
                            "\"statsOutboundDownlink\": true } },\n\"stats\": {},\n  \"log\"",
                            0),
        0u);
    // Exactly two matches means no second "dns" object was inserted next to the kept one.
    EXPECT_EQ(CountOf(prepared.text, "\"dns\""), 2u);  // the object and the TUN inbound's list

    // Injected order: the api rule, then server and panel domains, then the bypass domains and
    // IPs, the own-process rule, the app processes, the DNS server IPs and the catch-all. The
    // fixture's own block rule comes after all of them.
    EXPECT_EQ(RuleTexts(config),
              (std::vector<std::string>{
                  kApiRule, Direct("domain", R"("Edge.Example.COM")"),
                  Direct("domain", R"("panel.example.net")"),
                  Direct("domain", R"("domain:bank.example")"), Direct("ip", R"("203.0.113.7")"),
                  kOwnRule, Direct("process", R"("chrome.exe")"),
                  Direct("process", R"("chrome_proxy.exe")"),
                  Direct("process", R"("chrome_pwa_launcher.exe")"),
                  Direct("process", R"("telegram.exe")"), Direct("ip", R"("1.1.1.1","8.8.8.8")"),
                  kCatchAll,
                  R"({"domain":["geosite:category-ads"],"outboundTag":"block","type":"field"})"}));
    EXPECT_EQ(config["routing"]["domainStrategy"], "AsIs");

    // The api inbound goes first and the TUN inbound second, ahead of the fixture's socks-in.
    EXPECT_EQ(InboundTags(config), (std::vector<std::string>{"api", "tun-in", "socks-in"}));
    EXPECT_EQ(config["inbounds"][0]["port"], 10086);
    // The TUN inbound's settings.dns mirrors configuredDns, formatted as a compact JSON array.
    EXPECT_EQ(config["inbounds"][1]["settings"]["dns"], json::parse(R"(["1.1.1.1","8.8.8.8"])"));
    // Staging strips allowInsecure; the session's own text keeps it.
    EXPECT_NE(prepared.text.find("allowInsecure"), std::string::npos);
}

// With no routing and no DNS, the fallback pair is used for the OS list and is also injected as a
// new "dns" object.
TEST(PrepareVpnConfig, ConfigurationWithoutRoutingOrDns) {
    tarnvel::testing::TempMachine machine;
    const Prepared prepared = PrepareFromUi(LoadFixture("vmess_settings_first.json"));
    ASSERT_TRUE(IsValidJson(prepared.text)) << prepared.text;
    const json config = json::parse(prepared.text);

    // Empty after the "stale" seed: the fixture names no usable server, so the list is cleared.
    EXPECT_TRUE(prepared.configuredDns.empty());
    EXPECT_EQ(prepared.log, (std::vector<std::string>{
                                "OS DNS=9.9.9.9/149.112.112.112; Xray DNS injected as OS list",
                                "Xray routing rules injected (api/stats + bypass)"}));
    // Routing, then F4, F3, F2, F1: each insertion lands before the earlier ones.
    EXPECT_EQ(prepared.text.rfind("{\n\"routing\": {\n  \"domainStrategy\": \"IPIfNonMatch\",\n"
                                  "  \"rules\": [\n    {\n",
                                  0),
              0u);
    // The injected dns object sits between the new routing object and the api fragment, with
    // queryStrategy set to UseIPv4.
    EXPECT_NE(prepared.text.find("  ]\n},\n\"dns\":{\"servers\":[\"9.9.9.9\",\"149.112.112.112\"],"
                                 "\"queryStrategy\":\"UseIPv4\"},\n\"api\": {"),
              std::string::npos);
    EXPECT_EQ(RuleTexts(config), (std::vector<std::string>{
                                     kApiRule, Direct("domain", R"("vm.example.org")"),
                                     Direct("ip", R"("198.51.100.20")"),
                                     Direct("ip", R"("9.9.9.9","149.112.112.112")"), kCatchAll}));
    // No tun-in is added for this fixture; only the api inbound is prepended.
    EXPECT_EQ(InboundTags(config), (std::vector<std::string>{"api", "socks", "http"}));
    EXPECT_EQ(config["inbounds"][1]["listen"], "127.0.0.1");
    EXPECT_EQ(config["inbounds"][2]["listen"], "127.0.0.1");
    // No "[::1]" listen address is left anywhere in the output.
    EXPECT_EQ(prepared.text.find("[::1]"), std::string::npos);
}

// Shadowsocks with stats and api already present and empty rules: a configuration using only
// DNS-over-HTTPS keeps its DNS, but the OS gets the fallback pair.
TEST(PrepareVpnConfig, ConfigurationThatAlreadyHasStatsApiAndEmptyRules) {
    tarnvel::testing::TempMachine machine;
    const std::string original = LoadFixture("shadowsocks.json");
    const Prepared prepared = PrepareFromUi(original);
    ASSERT_TRUE(IsValidJson(prepared.text)) << prepared.text;
    const json config = json::parse(prepared.text);

    // DNS-over-HTTPS only: kept, but the OS list is the fixed pair.
    EXPECT_TRUE(prepared.configuredDns.empty());
    EXPECT_EQ(prepared.log.front(),
              "OS DNS=9.9.9.9/149.112.112.112; Xray DNS kept from Flutter/server");
    // The first 20 bytes are unchanged, so nothing was prepended at the top of the root object.
    EXPECT_EQ(prepared.text.substr(0, 20), original.substr(0, 20));
    // A single dokodemo-door shows the existing api inbound was not duplicated.
    EXPECT_EQ(CountOf(prepared.text, "dokodemo-door"), 1u);
    EXPECT_EQ(RuleTexts(config), (std::vector<std::string>{
                                     kApiRule, Direct("ip", R"("203.0.113.50")"),
                                     Direct("ip", R"("9.9.9.9","149.112.112.112")"), kCatchAll}));
}

// An empty inbounds array still receives the api and tun-in inbounds, and a routing object with no
// members gets rules but no domainStrategy.
TEST(PrepareVpnConfig, EmptyInboundsAndMemberlessRoutingStayValid) {
    tarnvel::testing::TempMachine machine;
    const Prepared prepared = PrepareFromUi(LoadFixture("wireguard.json"));
    ASSERT_TRUE(IsValidJson(prepared.text)) << prepared.text;
    const json config = json::parse(prepared.text);
    EXPECT_EQ(InboundTags(config), (std::vector<std::string>{"api", "tun-in"}));
    // The server address is an IPv6 literal, yet it is still routed through a "domain" rule.
    EXPECT_EQ(RuleTexts(config),
              (std::vector<std::string>{
                  kApiRule, Direct("domain", R"("2001:db8::1")"), kOwnRule,
                  Direct("process", R"("discord.exe")"), Direct("process", R"("discordptb.exe")"),
                  Direct("process", R"("discordcanary.exe")"),
                  Direct("ip", R"("9.9.9.9","149.112.112.112")"), kCatchAll}));
    EXPECT_FALSE(config["routing"].contains("domainStrategy"));
}

// With no server address to send direct, the log ends with the warning, no routing object is
// added, and, with no "inbounds", no api inbound is added either.
TEST(PrepareVpnConfig, NothingToRouteDirectIsReported) {
    tarnvel::testing::TempMachine machine;
    const Prepared prepared = PrepareFromUi(R"({"outbounds": [{"protocol": "freedom"}]})");
    ASSERT_TRUE(IsValidJson(prepared.text)) << prepared.text;
    EXPECT_EQ(prepared.log.back(),
              "WARNING: failed to inject Xray routing rules (stats will be 0)");
    EXPECT_EQ(prepared.text.find("\"routing\""), std::string::npos);
    // No "inbounds": no API inbound either.
    EXPECT_EQ(prepared.text.find("dokodemo-door"), std::string::npos);
}

// Each pre-existing piece blocks only its own fragment: an api inbound-tag rule blocks the api
// object, a dokodemo-door inbound blocks the injected port 10086 inbound, and a "stats" key blocks
// the stats fragment.
TEST(PrepareVpnConfig, ExistingKeysSuppressTheirFragments) {
    struct Case {
        const char* config;
        const char* absent;  // fragment that must not be inserted
    };
    const Case cases[] = {
        {R"({"routing": {"rules": [{"inboundTag": ["api"], "outboundTag": "x"}]}, "outbounds": [{"protocol": "vless", "settings": {"vnext": [{"address": "a.example"}]}}]})",
         "\"api\": { \"tag\""},
        {R"({"inbounds": [{"protocol": "dokodemo-door", "port": 1}], "outbounds": [{"protocol": "vless", "settings": {"vnext": [{"address": "a.example"}]}}]})",
         "\"port\": 10086"},
        {R"({"stats": {}, "outbounds": [{"protocol": "vless", "settings": {"vnext": [{"address": "a.example"}]}}]})",
         "\n\"stats\": {},"},
    };
    for (const Case& c : cases) {
        tarnvel::testing::TempMachine machine;
        const Prepared prepared = PrepareFromUi(c.config);
        EXPECT_TRUE(IsValidJson(prepared.text)) << prepared.text;
        EXPECT_EQ(prepared.text.find(c.absent), std::string::npos) << c.config;
    }
}

TEST(PrepareVpnConfig, ListenAddressRewrite) {
    struct Case {
        const char* listen;
        const char* expected;
    };
    const Case cases[] = {
        {R"("listen":"[::1]")", R"("listen": "127.0.0.1")"},
        {R"("listen" :  "[::1]")", R"("listen": "127.0.0.1")"},
        {R"("listen": "::1")", R"("listen": "::1")"},
        {R"("listen": "[::1]:1080")", R"("listen": "[::1]:1080")"},
    };
    for (const Case& c : cases) {
        tarnvel::testing::TempMachine machine;
        std::vector<std::string> dns;
        ::testing::internal::CaptureStderr();
        // Empty metadata, so only the text rewrite is exercised.
        const std::string text =
            PrepareVpnConfig(std::string("{\"inbounds\": [{") + c.listen + "}]}", {}, dns);
        ::testing::internal::GetCapturedStderr();
        EXPECT_NE(text.find(c.expected), std::string::npos) << c.listen;
    }
}

TEST(DnsServers, ConfiguredListAndWhetherTheDnsIsKept) {
    struct Case {
        std::string config;
        std::vector<std::string> configured;
        const char* logLine;
    };
    // With 2000 spaces, "servers" starts 2008 bytes after "dns" and is not extracted at all,
    // unlike the 1992-space case.
    const std::string far(2000, ' ');
    // The last case shows that 54 spaces between "servers": and its array still allow extraction,
    // but the DNS is then reported as injected rather than kept.
    const Case cases[] = {
        {R"({"dns": {"servers": ["1.1.1.1", "8.8.8.8"]}})",
         {"1.1.1.1", "8.8.8.8"},
         "OS DNS=1.1.1.1/8.8.8.8; Xray DNS kept from Flutter/server"},
        {R"({"dns": {"servers": ["1.1.1.1", "2.2.2.2", "1.1.1.1", "3.3.3.3", "4.4.4.4", "5.5.5.5"]}})",
         {"1.1.1.1", "2.2.2.2", "3.3.3.3", "4.4.4.4"},
         "OS DNS=1.1.1.1/2.2.2.2/3.3.3.3/4.4.4.4; Xray DNS kept from Flutter/server"},
        {R"({"dns": {"servers": [{"address": "9.9.9.10", "port": 53}, "localhost", "1.1.1.1:53", "999.1.1.1"]}})",
         {"9.9.9.10", "999.1.1.1"},
         "OS DNS=9.9.9.10/999.1.1.1; Xray DNS kept from Flutter/server"},
        {R"({"dns": {"servers": []}})",
         {},
         "OS DNS=9.9.9.9/149.112.112.112; Xray DNS injected as OS list"},
        {"{\"dns\": {\"servers\": [ \r\n\t ]}}",
         {},
         "OS DNS=9.9.9.9/149.112.112.112; Xray DNS injected as OS list"},
        {R"({"dns": {"hosts": {}}})",
         {},
         "OS DNS=9.9.9.9/149.112.112.112; Xray DNS injected as OS list"},
        // "servers" 2000 bytes after "dns" is read but too far for the kept-check.
        {"{\"dns\": {" + std::string(1992, ' ') + "\"servers\": [\"7.7.7.7\"]}}",
         {"7.7.7.7"},
         "OS DNS=7.7.7.7; Xray DNS injected as OS list"},
        {"{\"dns\": {" + far + "\"servers\": [\"7.7.7.7\"]}}",
         {},
         "OS DNS=9.9.9.9/149.112.112.112; Xray DNS injected as OS list"},
        {"{\"dns\": {\"servers\":" + std::string(54, ' ') + "[\"7.7.7.7\"]}}",
         {"7.7.7.7"},
         "OS DNS=7.7.7.7; Xray DNS injected as OS list"},
    };
    for (const Case& c : cases) {
        tarnvel::testing::TempMachine machine;
        // The standalone extraction and the list PrepareVpnConfig fills in must agree for every
        // case.
        EXPECT_EQ(ExtractConfiguredDnsServers(c.config), c.configured) << c.config;
        std::vector<std::string> configured;
        ::testing::internal::CaptureStderr();
        const std::string text = PrepareVpnConfig(c.config, {}, configured);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(configured, c.configured);
        // The first log line always carries the DNS decision, whichever way it went.
        EXPECT_EQ(TunnelLogLines().front(), c.logLine) << c.config;
        EXPECT_TRUE(IsValidJson(text)) << text;
    }
}

// GetDnsServerList falls back to the fixed pair on an empty input and truncates to four entries.
// FormatJsonStringArray also keeps four, with no spaces, e.g. five names give ["a","b","c","d"].
TEST(DnsServers, ListFormatting) {
    EXPECT_EQ(GetDnsServerList({}), (std::vector<std::string>{"9.9.9.9", "149.112.112.112"}));
    EXPECT_EQ(GetDnsServerList({"1", "2", "3", "4", "5"}),
              (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(FormatJsonStringArray({}), "[]");
    EXPECT_EQ(FormatJsonStringArray({"a", "b", "c", "d", "e"}), R"(["a","b","c","d"])");
}

// The TUN inbound goes right after the opening bracket and is joined to the old first element by a
// bare comma. An empty DNS argument puts the fallback pair in settings.dns.
TEST(NativeTunInbound, InsertedFirstWithTheExactText) {
    const std::string config = R"({"inbounds": [{"tag": "socks", "protocol": "socks"}]})";
    const std::string expected =
        "{\"inbounds\": [\n"
        "    {\n"
        "      \"tag\": \"tun-in\",\n"
        "      \"protocol\": \"tun\",\n"
        "      \"settings\": {\n"
        "        \"name\": \"Tarnvel\",\n"
        "        \"desc\": \"Tarnvel\",\n"
        "        \"mtu\": 1500,\n"
        "        \"gateway\": [\"10.0.85.1/24\"],\n"
        "        \"dns\": [\"9.9.9.9\",\"149.112.112.112\"],\n"
        "        \"autoSystemRoutingTable\": [\"0.0.0.0/0\", \"::/0\"],\n"
        "        \"autoOutboundsInterface\": \"auto\"\n"
        "      },\n"
        "      \"sniffing\": {\n"
        "        \"enabled\": true,\n"
        "        \"destOverride\": [\"http\", \"tls\", \"quic\"]\n"
        "      }\n"
        "    },{\"tag\": \"socks\", \"protocol\": \"socks\"}]}";
    EXPECT_EQ(InjectNativeTunInbound(config, {}), expected);
    EXPECT_TRUE(IsValidJson(expected));
}

// The text is returned unchanged when a tun inbound already exists (with or without a space after
// the colon), when there is no "inbounds" key, or when "inbounds" is not an array.
TEST(NativeTunInbound, LeftAloneWhenPresentOrWithoutInbounds) {
    for (const char* config :
         {R"({"inbounds": [{"protocol":"tun"}]})", R"({"inbounds": [{"protocol": "tun"}]})",
          R"({"outbounds": []})", R"({"inbounds": 1})"}) {
        EXPECT_EQ(InjectNativeTunInbound(config, {"1.1.1.1"}), config);
    }
    // An empty array receives the inbound without a trailing comma, and its dns list comes from
    // the argument.
    const std::string empty = InjectNativeTunInbound(R"({"inbounds": []})", {"1.1.1.1"});
    EXPECT_TRUE(IsValidJson(empty)) << empty;
    EXPECT_NE(empty.find(R"("dns": ["1.1.1.1"])"), std::string::npos);
}

}  // namespace
}  // namespace tarnvel::xrayconfig
