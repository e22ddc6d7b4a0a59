/*
 * Supplies a fixed list of labelled strings that shells, netsh or path handling could misread,
 * plus a check that an argument uses only a small allowed character set. The list is built once in
 * a function-local static and returned by const reference, so every caller shares the same vector.
 */
#include "tests/hostile/hostile_values.h"

#include <algorithm>

namespace tarnvel::testing {

// The raw_nul entry passes its length, 12, so the embedded NUL and the text after it stay in the
// string; built from the bare literal, it would stop at the NUL.
const std::vector<HostileValue>& HostileValues() {
    static const std::vector<HostileValue> kValues = {
        {"ampersand", "1.2.3.4&calc"},
        {"pipe", "1.2.3.4|calc"},
        {"and", "1.2.3.4 && calc"},
        {"or", "1.2.3.4 || calc"},
        {"redirect_out", "1.2.3.4>C:\\pwned.txt"},
        {"redirect_in", "1.2.3.4<C:\\boot.ini"},
        {"caret", "1.2.3.4^&calc"},
        {"percent_variable", "%PATH%"},
        {"delayed_variable", "!x!"},
        {"quote", "\\\""},
        {"two_quotes", "\\\"\\\""},
        {"escaped_quote", "a\\\\\\\" b"},
        {"trailing_backslash", "C:\\dir\\"},
        {"trailing_backslashes", "C:\\dir\\\\\\\\"},
        {"semicolon", "1.2.3.4;calc"},
        {"backtick", "`calc`"},
        {"dollar_paren", "$(calc)"},
        {"json_newline", "1.2.3.4\\ncalc"},
        {"raw_newline", "1.2.3.4\ncalc"},
        {"raw_cr", "1.2.3.4\rcalc"},
        {"nul_escape", "1.2.3.4\\u0000calc"},
        {"raw_nul", std::string("1.2.3.4\0calc", 12)},
        {"spaces", "1.2.3.4 calc exe"},
        {"tab", "1.2.3.4\tcalc"},
        {"dot_dot", "..\\..\\Windows\\System32\\cmd.exe"},
        {"slash", "a/b"},
        {"drive", "C:\\Windows\\System32\\cmd.exe"},
        {"drive_relative", "C:cmd.exe"},
        {"unc", "\\\\host\\share\\x.exe"},
        {"long", std::string(300, 'a')},
        {"long_host", std::string(253, 'a') + ".b"},
        {"netsh_quote_keyword", "x\\\" dhcp"},
        {"netsh_name_source", "name=\\\"a\\\" source=static"},
        {"netsh_index", "index=1"},
        {"netsh_words", "Wi-Fi static 1.2.3.4 primary"},
        {"route_words", "1.2.3.4 MASK 0.0.0.0 10.0.0.1"},
        {"non_ascii", "\xC3\xA4\xE2\x80\x94x"},
    };
    return kValues;
}

// True when every character is an ASCII letter, digit, space or one of . - _ , : / = *. An empty
// string also returns true, because all_of holds on an empty range.
bool IsBenignArgument(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == ' ' || c == '.' || c == '-' || c == '_' || c == ',' || c == ':' || c == '/' ||
               c == '=' || c == '*';
    });
}

}  // namespace tarnvel::testing
