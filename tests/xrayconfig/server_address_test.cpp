/*
 * Checks how the server host is pulled out of a client configuration and what is logged to stderr
 * along the way. The outbounds are searched for an address, and local candidates are skipped with
 * a log line. A DNS server object is the fallback, and when nothing is found a masked excerpt of
 * the configuration is logged.
 */
#include "xrayconfig/server_address.h"

#include <gtest/gtest.h>

#include "tests/xrayconfig/test_support.h"

namespace tarnvel::xrayconfig {
namespace {

using testing::LoadFixture;

// Captures stderr around the call so its lines can be compared; pass `lines` to receive them.
std::string ExtractQuietly(const std::string& config, std::string* lines = nullptr) {
    ::testing::internal::CaptureStderr();
    std::string host = ExtractServerAddress(config);
    std::string written = ::testing::internal::GetCapturedStderr();
    if (lines != nullptr) {
        *lines = written;
    }
    return host;
}

TEST(ServerAddress, FromEachOutboundShape) {
    struct Case {
        const char* fixture;
        const char* host;
    };
    const Case cases[] = {
        {"vless_reality.json", "Edge.Example.COM"},       // protocol before vnext, case kept
        {"vmess_settings_first.json", "vm.example.org"},  // settings first: found through vnext
        {"trojan.json", "Trojan.Example.net"},            // URL with scheme, port and path
        {"shadowsocks.json", "203.0.113.50"},
        {"wireguard.json", "2001:db8::1"},  // bracketed endpoint with a port
    };
    for (const Case& c : cases) {
        std::string lines;
        EXPECT_EQ(ExtractQuietly(LoadFixture(c.fixture), &lines), c.host) << c.fixture;
        EXPECT_EQ(lines, std::string("VPN Service: Extracted server address: ") + c.host + "\n");
    }
}

TEST(ServerAddress, NormalizesCandidates) {
    struct Case {
        const char* candidate;
        const char* host;
    };
    // Whitespace is trimmed, and a "://" scheme in any case is dropped along with any path. A port
    // is cut after a bracketed IPv6 host or after a colon followed by digits. "[]",
    // "host.example:http", "host.example:" and ":443" are kept whole, "https:/" loses only its "/"
    // path, and a bare path leaves nothing.
    const Case cases[] = {
        {"  example.com\t", "example.com"},
        {" \t ", ""},
        {"HTTPS://Host.Example:8443/a/b", "Host.Example"},
        {"http://h.example/path", "h.example"},
        {"https:/", "https:"},
        {"198.51.100.1:51820", "198.51.100.1"},
        {"[2001:db8::2]:443", "2001:db8::2"},
        {"[]", "[]"},
        {"2001:db8::3", "2001:db8::3"},
        {"host.example:http", "host.example:http"},
        {"host.example:", "host.example:"},
        {":443", ":443"},
        {"/only/path", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NormalizeHostCandidate(c.candidate), c.host) << c.candidate;
    }
}

TEST(ServerAddress, SkipsLocalCandidatesAndGoesOn) {
    const std::string config = R"({"outbounds": [
        {"protocol": "vless", "settings": {"vnext": [{"address": "LocalHost"}]}},
        {"protocol": "trojan", "settings": {"servers": [{"address": "[::1]:1080"}]}},
        {"protocol": "vmess", "settings": {"vnext": [{"address": "0.0.0.0"}]}},
        {"protocol": "vless", "settings": {"vnext": [{"address": "real.example"}]}}]})";
    std::string lines;
    EXPECT_EQ(ExtractQuietly(config, &lines), "real.example");
    // Local names match in any case, and each skipped candidate gets its own line before the found
    // one.
    EXPECT_EQ(lines,
              "VPN Service: Skipping non-server address candidate: LocalHost\n"
              "VPN Service: Skipping non-server address candidate: [::1]:1080\n"
              "VPN Service: Skipping non-server address candidate: 0.0.0.0\n"
              "VPN Service: Extracted server address: real.example\n");
}

TEST(ServerAddress, DnsServerObjectIsTheLastResort) {
    const std::string config =
        R"({"dns": {"servers": [{"address": "1.0.0.1", "port": 53}]}, "outbounds": []})";
    // No outbound has an address, so the DNS server object's address is used.
    EXPECT_EQ(ExtractQuietly(config), "1.0.0.1");
}

TEST(ServerAddress, FailureExcerptHidesCredentials) {
    const std::string config =
        R"({"outbounds": [{"protocol": "vless", "settings": {"vnext": [{"address": "127.0.0.1",
        "users": [{"id": "7f1c2a4e-0d3b-4c55", "password": "pa55word", "privateKey": "PRIV",
        "shortIds": ["abcd", "ef01"], "alterId": 0}]}]}}]})";
    std::string lines;
    EXPECT_EQ(ExtractQuietly(config, &lines), "");
    EXPECT_NE(lines.find("VPN Service: Skipping non-server address candidate: 127.0.0.1\n"),
              std::string::npos);
    EXPECT_NE(lines.find("VPN Service: Could not extract server address. Dumping first 500 "
                         "chars of config:\n"),
              std::string::npos);
    for (const char* secret : {"7f1c2a4e", "pa55word", "PRIV", "abcd", "ef01"}) {
        EXPECT_EQ(lines.find(secret), std::string::npos) << secret;
    }
    // The user id, password, private key and each short id are masked, while a number such as
    // alterId stays.
    EXPECT_NE(lines.find(R"("id": "***")"), std::string::npos);
    EXPECT_NE(lines.find(R"("shortIds": ["***", "***"])"), std::string::npos);
    EXPECT_NE(lines.find(R"("alterId": 0)"), std::string::npos);
}

TEST(ServerAddress, ExcerptStopsAt500BytesAndMasksAValueCutByTheEdge) {
    // The 9-byte opening plus 480 pad bytes put the password key at byte 492 and the 100 S's at
    // byte 505, past the 500-byte edge; the excerpt may run at most 5 bytes over.
    std::string config = "{\"pad\": \"" + std::string(480, 'x') + "\", \"password\": \"";
    config += std::string(100, 'S') + "\"}";
    const std::string excerpt = MaskedConfigExcerpt(config, 500);
    EXPECT_EQ(excerpt.find('S'), std::string::npos);
    EXPECT_LE(excerpt.size(), 500u + 5u);
    // A short text with nothing to mask comes back unchanged.
    EXPECT_EQ(MaskedConfigExcerpt("{\"a\": 1}", 500), "{\"a\": 1}");
}

}  // namespace
}  // namespace tarnvel::xrayconfig
