/*
 * Checks SplitWindowsCommandLine against a table of command lines and their expected arguments. It
 * also checks that JoinWindowsCommandLine quotes any argument list so that splitting its output
 * gives the list back unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows_command_line.h"

namespace tarnvel::platform {
namespace {

// One command line and the argument vector it must split into; an empty line yields no arguments.
struct SplitCase {
    const char* line;
    std::vector<std::string> arguments;
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, SplitsAsTheMicrosoftRuntime) {
    // The backslash cases trace the runtime rule. "a\\\"b" has three backslashes before a quote
    // and gives one backslash plus a literal quote. "a\\\\\"b c\"" has four backslashes, which
    // give two backslashes while the quote opens a quoted span.
    EXPECT_EQ(SplitWindowsCommandLine(GetParam().line), GetParam().arguments);
}

// Cases from the runtime's documented rules ("Parsing C command-line
// arguments") and the command lines the service sends.
INSTANTIATE_TEST_SUITE_P(
    Rules, SplitTest,
    ::testing::Values(SplitCase{R"(netsh interface ip set address name="Tarnvel 2" source=static)",
                                {"netsh", "interface", "ip", "set", "address", "name=Tarnvel 2",
                                 "source=static"}},
                      SplitCase{R"("a b c" d e)", {"a b c", "d", "e"}},
                      SplitCase{R"(p "ab\"c" "\\" d)", {"p", "ab\"c", "\\", "d"}},
                      SplitCase{R"(p a\\\b d"e f"g h)", {"p", R"(a\\\b)", "de fg", "h"}},
                      SplitCase{R"(p a\\\"b c d)", {"p", R"(a\"b)", "c", "d"}},
                      SplitCase{R"(p a\\\\"b c" d e)", {"p", R"(a\\b c)", "d", "e"}},
                      SplitCase{R"(p "a""b" c)", {"p", "a\"b", "c"}},
                      SplitCase{"p\t x  \t y", {"p", "x", "y"}}, SplitCase{R"(p "")", {"p", ""}},
                      SplitCase{R"("C:\Program Files\x.exe" -config "C:\tmp dir\c.json")",
                                {R"(C:\Program Files\x.exe)", "-config", R"(C:\tmp dir\c.json)"}},
                      SplitCase{R"(C:\dir\"x" a)", {R"(C:\dir\x)", "a"}}, SplitCase{"", {}}));

// The cases cover an empty argument, embedded quotes and tabs, a trailing backslash, and a
// backslash before a quote. Join must escape each one so that Split undoes it exactly.
TEST(JoinTest, QuotedArgumentsSplitBackUnchanged) {
    const std::vector<std::vector<std::string>> cases = {
        {"netsh", "name=Tarnvel 2", "static", "127.0.0.1"},
        {"route", "ADD", "1.2.3.4", "MASK", "255.255.255.255"},
        {"p", "", "a\"b", "trailing\\", "quote\\\"", "tab\there", "back\\\\slash"},
        {"C:\\Program Files\\app.exe", "x"},
    };
    for (const auto& arguments : cases) {
        // Only the round trip is checked, not the exact joined text.
        EXPECT_EQ(SplitWindowsCommandLine(JoinWindowsCommandLine(arguments)), arguments);
    }
}

}  // namespace
}  // namespace tarnvel::platform
