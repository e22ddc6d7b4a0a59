// Hostile and oversized configurations: every operation must return, without
// crashing, in bounded time, and valid JSON must stay valid.
#include <gtest/gtest.h>

#include <random>

#include "tests/support/temp_machine.h"
#include "tests/xrayconfig/test_support.h"
#include "xrayconfig/client_metadata.h"
#include "xrayconfig/config_staging.h"
#include "xrayconfig/proxy_config.h"
#include "xrayconfig/server_address.h"
#include "xrayconfig/socks_ports.h"
#include "xrayconfig/vpn_config.h"

namespace tarnvel::xrayconfig {
namespace {

using testing::FakePortProbe;
using testing::IsValidJson;
using testing::LoadFixture;

constexpr std::size_t kMiB = 1024 * 1024;

// A real configuration grown to `size` bytes with extra outbounds and rules.
std::string LargeConfiguration(std::size_t size) {
    // The result can pass `size` by up to one outbound piece, because the loop below only stops
    // after the total reaches it.
    std::string config = LoadFixture("vless_reality.json");
    const std::string outbound =
        R"({"tag": "extra", "protocol": "freedom", "settings": {"domainStrategy": "UseIP", "redirect": "127.0.0.1:0", "note": "{[\"quoted\"]}"}},
    )";
    std::string extra;
    while (config.size() + extra.size() < size) {
        extra += outbound;
    }
    // The extra outbounds go right after the 14 characters of `"outbounds": [`, ahead of the
    // fixture's own first outbound; that is why each piece ends with a comma.
    config.insert(config.find("\"outbounds\": [") + 14, extra);
    return config;
}

// Everything a VPN start and a proxy start do with a configuration.
void RunEveryStep(std::string config, bool expectValidJson) {
    // The metadata members are read and cut out of this by-value copy first, so every later step
    // sees the text without them, as a real start would.
    ClientMetadata metadata = ParseClientMetadata(config);
    std::vector<std::string> dns;
    ::testing::internal::CaptureStderr();
    // Anything the preparation writes to stderr is captured and dropped, so megabytes of hostile
    // input do not flood the test output.
    std::string prepared = PrepareVpnConfig(config, metadata, dns);
    ::testing::internal::GetCapturedStderr();
    // However much text comes in, the DNS list gathered during preparation must stay at four
    // entries or fewer.
    EXPECT_LE(dns.size(), 4u);
    // The default SOCKS port 10807 and API port 10086 are reported busy, and 40000 and 40001 are
    // offered in that order, so the remapping path runs on every input.
    FakePortProbe probe = FakePortProbe::Busy({10807, 10086}, {40000, 40001});
    std::string stats;
    prepared = RemapBusyPorts(prepared, probe, stats);
    std::string staged;
    // Staging must succeed even for text that is not JSON.
    EXPECT_TRUE(StageVpnConfig(prepared, staged));
    // Validity is checked only when the input was valid JSON; malformed input only has to come
    // back without a crash.
    if (expectValidJson) {
        EXPECT_TRUE(IsValidJson(prepared));
    }

    std::string proxyPath;
    // ASSERT ends this helper early on failure, because the calls after it read the file named by
    // proxyPath.
    ASSERT_TRUE(PrepareProxyConfig(config, proxyPath));
    FakePortProbe proxyProbe = FakePortProbe::Busy({}, {});
    std::string api;
    EXPECT_TRUE(EnsureProxyApiConfig(proxyPath, proxyProbe, api, true, false));
    (void)DetectXrayApiAddress(proxyPath);
    if (expectValidJson) {
        EXPECT_TRUE(IsValidJson(tarnvel::testing::ReadFileOrEmpty(proxyPath)));
    }
}

TEST(BadInput, LargeValidConfigurations) {
    // A fresh TempMachine per size keeps files staged by the 1 MiB run away from the 16 MiB run.
    for (std::size_t size : {kMiB, 16 * kMiB}) {
        tarnvel::testing::TempMachine machine;
        const std::string config = LargeConfiguration(size);
        ASSERT_TRUE(IsValidJson(config));
        RunEveryStep(config, true);
    }
}

TEST(BadInput, MalformedText) {
    struct Case {
        const char* name;
        std::string text;
    };
    // A fixed seed makes the random bytes, and so any failure, reproducible.
    std::mt19937 random(20261215);
    std::string binary(kMiB, '\0');
    for (char& c : binary) {
        c = static_cast<char>(random());
    }
    std::string sprinkled(kMiB, 'a');
    for (std::size_t i = 0; i < sprinkled.size(); i += 97) {
        // Every 97th byte is taken at random from the first eleven bytes of that literal, counting
        // its closing null byte.
        sprinkled[i] = "\"{}[]\\:,\xC3\xFF"[random() % 11];
    }
    // The nesting cases open a million brackets that never close, so depth, not length, is what is
    // under test.
    const Case cases[] = {
        {"16 MiB without any match", std::string(16 * kMiB, 'a')},
        {"deep arrays", std::string(kMiB, '[')},
        {"deep objects", "{\"routing\": " + std::string(kMiB, '{')},
        {"deep inbounds", "{\"inbounds\": " + std::string(kMiB, '[')},
        {"unterminated string", "{\"tarnvelMeta\": {\"panelHost\": \"" + std::string(kMiB, 'x')},
        {"unterminated metadata array",
         "{\"__tarnvel_blocked_apps\": [\"" + std::string(kMiB, 'x')},
        {"binary bytes", binary},
        {"sprinkled syntax", sprinkled},
        {"invalid UTF-8",
         "{\"tarnvelMeta\": {\"panelHost\": \"\xC3\x28\xFF\"}, \"x\": \"\xED\xA0\x80\"}"},
        {"empty", ""},
        {"lone brace", "{"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarnvel::testing::TempMachine machine;
        RunEveryStep(c.text, false);
    }
}

// Shapes that make backtracking searches expensive: many starts of a lazy
// pattern whose end never comes.
TEST(BadInput, PatternStartsWithoutEnds) {
    // `reserve` adds one piece length because the last append can overshoot `size` by that much.
    auto repeated = [](const std::string& piece, std::size_t size) {
        std::string text;
        text.reserve(size + piece.size());
        while (text.size() < size) {
            text += piece;
        }
        return text;
    };
    const std::string cases[] = {
        repeated(R"("tag": "socks", )", kMiB),     repeated(R"("protocol": "vless", )", kMiB),
        repeated(R"("outbounds": [)", kMiB),       repeated(R"("api": {)", kMiB),
        repeated(R"("dns": {"servers": [)", kMiB), repeated(R"("port": 1, )", kMiB),
        repeated(R"("allowInsecure": )", kMiB),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 24));
        tarnvel::testing::TempMachine machine;
        // The leading brace makes each text begin like an object, so object-level searches start
        // scanning it.
        RunEveryStep("{" + text, false);
    }
}

}  // namespace
}  // namespace tarnvel::xrayconfig
