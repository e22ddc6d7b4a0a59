// The proxy session's pure rules (bracket balance, SOCKS port) and the system
// proxy it leaves on the emulated machine.
#include <gtest/gtest.h>

#include <string>

#include "platform/system_proxy.h"
#include "proxy/json_balance.h"
#include "proxy/socks_port_detection.h"
#include "proxy/system_proxy_settings.h"
#include "tests/support/temp_machine.h"

namespace tarnvel {
namespace {

TEST(CheckJsonBalance, Table) {
    struct Case {
        const char* text;
        bool balanced;
    };
    const Case cases[] = {
        {"", true},
        {R"({"a":[1,{"b":[]}]})", true},
        {R"({"a":"}"})", true},     // a brace inside a string
        {R"({"a":"x\"}"})", true},  // an escaped quote does not end the string
        {R"({"a":"\\"})", true},    // an escaped backslash before the closing quote
        {R"({"a":1})"
         "}",
         false},                    // a closing brace too many
        {R"(]{"a":[]}[)", false},   // negative at once, even if it evens out later
        {R"({"a":[1})", false},     // brackets left open
        {R"({"a":"open})", false},  // the string never ends
        {R"({"a":[}])", true},      // the counters are independent
        {"\\{", true},              // a backslash outside strings too
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckJsonBalance(c.text), c.balanced) << c.text;
    }
}

TEST(DetectProxySocksPort, Table) {
    struct Case {
        const char* what;
        std::string config;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"in_proxy wins over a valid socks inbound even with port 0",
         R"({"inbounds":[{"tag":"in_proxy","port":0},{"protocol":"socks","port":1080}]})", 10807},
        {"no port anywhere", R"({"inbounds":[{"tag":"in_proxy","protocol":"socks"}]})", 10807},
        {"in_proxy without its own port takes the next inbound's",
         R"({"inbounds":[{"tag":"in_proxy","protocol":"http"},{"tag":"other","port":2080}]})",
         2080},
        {"socks protocol when there is no in_proxy tag",
         R"({"inbounds":[{"tag":"x","port":3000,"protocol":"http"},)"
         R"({"protocol":"socks","listen":"127.0.0.1","port":1081}]})",
         1081},
        {"the first inbound port as the last resort",
         R"({"log":{},"inbounds":[{"port":4321,"protocol":"http"}]})", 4321},
        {"a port out of range decides too", R"({"tag":"in_proxy","port":70000,"x":{"port":5}})",
         10807},
        {"too many digits", R"({"tag" : "in_proxy", "port" : 123456789012345678901234})", 10807},
        {"white space around the colons",
         "{\"tag\" :\n \"in_proxy\", \"listen\": \"127.0.0.1\", \"port\"\t:  10808}", 10808},
        {"a port before the head does not count",
         R"({"port":9999,"inbounds":[{"tag":"in_proxy","port":10809}]})", 10809},
        {"empty text", "", 10807},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetectProxySocksPort(c.config), c.port) << c.what;
    }
}

TEST(SystemProxy, SetThenClearOnTheEmulatedMachine) {
    testing::TempMachine machine;
    ASSERT_TRUE(SetSystemProxy("localhost", 10808));
    auto options = platform::ReadPerConnectionProxy();
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->flags, 3u);
    EXPECT_EQ(options->proxyServer, "socks=localhost:10808");
    EXPECT_EQ(options->proxyBypass, std::string(kSystemProxyBypassList));

    ASSERT_TRUE(ClearSystemProxy());
    options = platform::ReadPerConnectionProxy();
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->flags, 1u);
    // Only the flags change: the texts stay stored, without effect.
    EXPECT_EQ(options->proxyServer, "socks=localhost:10808");
}

}  // namespace
}  // namespace tarnvel
