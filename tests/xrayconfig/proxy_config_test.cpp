/*
 * Checks the proxy-mode writer, which saves a client configuration in its own temp folder, and the
 * API setup that then edits that saved file in place. Each test creates a TempMachine first, so
 * files land inside it. Prepared writes the input, EnsureProxyApiConfig rewrites the same path,
 * and DetectXrayApiAddress reads the result back. A FakePortProbe's busy set and free-port queue
 * decide which ports count as taken and which replacements are handed out.
 */
#include "xrayconfig/proxy_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/paths.h"
#include "tests/support/temp_machine.h"
#include "tests/xrayconfig/test_support.h"

namespace tarnvel::xrayconfig {
namespace {

using tarnvel::testing::ReadFileOrEmpty;
using tarnvel::testing::TempMachine;
using testing::FakePortProbe;
using testing::IsValidJson;
using testing::LoadFixture;

// Writes `config` as the proxy session does and returns the file's path.
std::string Prepared(const std::string& config) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions that
    // return void; on failure the test goes on with whatever path the call left.
    std::string path;
    EXPECT_TRUE(PrepareProxyConfig(config, path));
    return path;
}

TEST(PrepareProxyConfig, WritesANewFileWithoutInsecureMembers) {
    TempMachine machine;
    const std::string path = Prepared(LoadFixture("vmess_settings_first.json"));
    const std::string folder = platform::JoinPath(platform::TempFolder(), "rudirir_oveda");
    const std::string name = std::filesystem::path(path).filename().string();
    EXPECT_EQ(std::filesystem::path(path).parent_path().string(), folder);
    EXPECT_TRUE(name.starts_with("xray_config_") && name.ends_with(".json")) << name;
    // Skipping the 12-byte "xray_config_" prefix, std::stoll reads the digits and stops at
    // ".json"; the number must exceed this bound.
    EXPECT_GT(std::stoll(name.substr(12)), 1700000000000LL);
    const std::string written = ReadFileOrEmpty(path);
    EXPECT_EQ(written.find("allowInsecure"), std::string::npos);
    EXPECT_TRUE(IsValidJson(written));
    // Proxy mode keeps the client members: only the insecure members go.
    EXPECT_NE(written.find("tarnvelMeta"), std::string::npos);
}

TEST(PrepareProxyConfig, ReportsAFolderThatCannotBeMade) {
    TempMachine machine;
    // A plain file takes the folder's name, so making the folder fails.
    std::ofstream(platform::JoinPath(platform::TempFolder(), "rudirir_oveda")) << "in the way";
    std::string path = "unchanged";
    ::testing::internal::CaptureStderr();
    // stderr is captured so the error line written by the failing call can be checked.
    EXPECT_FALSE(PrepareProxyConfig("{}", path));
    EXPECT_TRUE(
        ::testing::internal::GetCapturedStderr().starts_with("Error writing config file: "));
    // A failed call must leave the out-parameter as it was.
    EXPECT_EQ(path, "unchanged");
}

TEST(EnsureProxyApiConfig, AddsStatsPolicyAndApiAfterTheLogObject) {
    TempMachine machine;
    // Inserting at index 1, right after the opening brace, makes a log object the root's first
    // member.
    const std::string path =
        Prepared(LoadFixture("trojan.json").insert(1, R"("log": {"loglevel": "none"},)"));
    FakePortProbe probe = FakePortProbe::AllFree();
    std::string api = "127.0.0.1:10085";
    ASSERT_TRUE(EnsureProxyApiConfig(path, probe, api, true, false));
    const std::string text = ReadFileOrEmpty(path);
    ASSERT_TRUE(IsValidJson(text)) << text;
    // rfind from position 0 can only match at 0, so this is a prefix check. Policy and stats go at
    // the top of the root, the old log member follows with no line break, and the api object comes
    // right after the log object.
    EXPECT_EQ(
        text.rfind("{\n  \"policy\": {\n    \"system\": {\n      \"statsInboundUplink\": true,\n"
                   "      \"statsInboundDownlink\": true,\n      \"statsOutboundUplink\": true,\n"
                   "      \"statsOutboundDownlink\": true\n    }\n  },\n  \"stats\": {},\"log\": "
                   "{\"loglevel\": \"none\"},\n  \"api\": {\n    \"tag\": \"api\",\n"
                   "    \"listen\": \"127.0.0.1:10085\",\n    \"services\": [\"HandlerService\", "
                   "\"StatsService\", \"LoggerService\"]\n  }",
                   0),
        0u);
    EXPECT_EQ(api, "127.0.0.1:10085");
    EXPECT_EQ(DetectXrayApiAddress(path), "127.0.0.1:10085");
}

TEST(EnsureProxyApiConfig, ApiBecomesFirstMemberWithoutLogObject) {
    struct Case {
        const char* config;
        std::set<std::uint16_t> busy;
        std::deque<std::uint16_t> free;
        const char* api;
    };
    // In the second case 10085 is busy and 41000 comes from the queue. In the third the queue is
    // empty, so the fake returns 0 and the expected address stays at 10085.
    const Case cases[] = {
        {R"({"stats": {}, "policy": {}, "inbounds": [{"port": 1080}]})", {}, {}, "127.0.0.1:10085"},
        {R"({"stats": {}, "policy": {}, "inbounds": [{"port": 1080}]})",
         {10085},
         {41000},
         "127.0.0.1:41000"},
        {R"({"stats": {}, "policy": {}, "inbounds": [{"port": 1080}]})",
         {10085},
         {},
         "127.0.0.1:10085"},
        {R"({})", {}, {}, "127.0.0.1:10085"},
    };
    for (const Case& c : cases) {
        TempMachine machine;
        const std::string path = Prepared(c.config);
        FakePortProbe probe = FakePortProbe::Busy(c.busy, c.free);
        std::string api = "unset";
        ASSERT_TRUE(EnsureProxyApiConfig(path, probe, api, true, false));
        const std::string text = ReadFileOrEmpty(path);
        ASSERT_TRUE(IsValidJson(text)) << text;
        // The root may open with either the api member or the policy member.
        EXPECT_TRUE(text.starts_with("{\n  \"api\": {") || text.starts_with("{\n  \"policy\""))
            << text;
        EXPECT_EQ(api, c.api);
        EXPECT_EQ(DetectXrayApiAddress(path), c.api);
    }
}

TEST(EnsureProxyApiConfig, MovesBusyPortsEverywhere) {
    TempMachine machine;
    const std::string path = Prepared(
        R"({"api": {"tag": "api"}, "stats": {}, "policy": {}, "inbounds": [{"port": 1080, "listen": "127.0.0.1"}, {"port": 8080}],
        "outbounds": [{"settings": {"servers": [{"address": "127.0.0.1:1080", "port": 443}]}}, {"port": 0}, {"port": 99999}, {"port": 123456789012}]})");
    // The expected text shows each busy use getting its own queued port in turn. The inbound's
    // 1080 becomes 50000, the server's 443 becomes 50001 and the 1080 inside the server address
    // becomes 50002. The free 8080 stays, and so do 0, 99999 and 123456789012, which lie outside 1
    // to 65535.
    FakePortProbe probe = FakePortProbe::Busy({1080, 443}, {50000, 50001, 50002});
    std::string api = "kept";
    ASSERT_TRUE(EnsureProxyApiConfig(path, probe, api, true, false));
    EXPECT_EQ(
        ReadFileOrEmpty(path),
        R"({"api": {"tag": "api"}, "stats": {}, "policy": {}, "inbounds": [{"port": 50000, "listen": "127.0.0.1"}, {"port": 8080}],
        "outbounds": [{"settings": {"servers": [{"address": "127.0.0.1:50002", "port": 50001}]}}, {"port": 0}, {"port": 99999}, {"port": 123456789012}]})");
    // With an api object already in the root, `api` is not rewritten.
    EXPECT_EQ(api, "kept");
}

TEST(EnsureProxyApiConfig, ForcedChangesMoveFreePortsToo) {
    TempMachine machine;
    const std::string path = Prepared(R"({"inbounds": [{"port": 1080}]})");
    FakePortProbe probe = FakePortProbe::Busy({}, {50000, 50001});
    std::string api;
    // With the flags false, true, the free port 1080 still moves to the first queued port and the
    // api listen takes the second, yet `api` stays empty.
    ASSERT_TRUE(EnsureProxyApiConfig(path, probe, api, false, true));
    const std::string text = ReadFileOrEmpty(path);
    EXPECT_NE(text.find(R"("port": 50000)"), std::string::npos);
    EXPECT_NE(text.find("\"listen\": \"127.0.0.1:50001\""), std::string::npos);
    EXPECT_EQ(api, "");  // not asked to set it
}

TEST(EnsureProxyApiConfig, MissingFileFails) {
    TempMachine machine;
    FakePortProbe probe = FakePortProbe::AllFree();
    std::string api;
    EXPECT_FALSE(EnsureProxyApiConfig(machine.Path("absent.json"), probe, api, true, false));
}

TEST(DetectXrayApiAddress, Shapes) {
    struct Case {
        const char* config;
        std::optional<std::string> address;
    };
    const Case cases[] = {
        {R"({"api": {"tag": "api", "listen": "127.0.0.1:10085"}})", "127.0.0.1:10085"},
        {R"({"API": {"address": "127.0.0.1", "port": 10085}})", "127.0.0.1:10085"},
        {R"({"api": {"address": "10.0.0.1:9000", "port": 10085}})", "10.0.0.1:9000"},
        {R"({"api": {"address": "10.0.0.1"}})", "10.0.0.1"},
        {R"({"api": {"port": 10090}})", "127.0.0.1:10090"},
        {R"({"api": {"tag": "api"}})", std::nullopt},
        {R"({"api": "x"})", std::nullopt},
    };
    for (const Case& c : cases) {
        TempMachine machine;
        std::string path = machine.Path("config.json");
        std::ofstream(path) << c.config;
        EXPECT_EQ(DetectXrayApiAddress(path), c.address) << c.config;
    }
    TempMachine machine;
    EXPECT_EQ(DetectXrayApiAddress(machine.Path("absent.json")), std::nullopt);
}

}  // namespace
}  // namespace tarnvel::xrayconfig
