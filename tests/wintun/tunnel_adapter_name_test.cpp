/*
 * Table tests of the tunnel adapter name rule. A name is accepted only as "Tarnvel" alone, or
 * followed by one space and one or more ASCII digits, case-sensitive and with nothing around it.
 * ChooseTunnelAdapter returns the winner's index: the plain name first, otherwise the lowest
 * number compared as a number. On a tie the first one seen wins, and the result is nullopt when no
 * name fits.
 */
#include <gtest/gtest.h>

#include "wintun/tunnel_adapter_name.h"

namespace tarnvel::wintun {
namespace {

TEST(TunnelAdapterName, Rule) {
    struct Case {
        const char* name;
        bool tunnel;
    } cases[] = {
        {"Tarnvel", true},           {"Tarnvel 2", true},   {"Tarnvel 0", true},
        {"Tarnvel 123456", true},    {"Tarnvel ", false},   {"Tarnvel 2a", false},
        {"Tarnvel  2", false},       {"Tarnvel2", false},   {"tarnvel", false},
        {"TARNVEL 2", false},        {" Tarnvel", false},   {"Tarnvel Network", false},
        {"Tarnvel 2 ", false},       {"Tarnvel\t2", false}, {"", false},
        {"Tarnvel \xd9\xa3", false},  // an Arabic-Indic digit is no ASCII digit
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsTunnelAdapterName(c.name), c.tunnel) << "'" << c.name << "'";
    }
}

// The two huge numbers have 23 and 24 digits, beyond 64 bits, and the smaller one at index 0 must
// still win.
TEST(TunnelAdapterName, ChoiceAmongAdapters) {
    struct Case {
        std::vector<std::string> names;
        std::optional<std::size_t> winner;
    } cases[] = {
        {{"Wi-Fi", "Tarnvel 3", "Tarnvel 2"}, 2},
        {{"Tarnvel 3", "Tarnvel 1"}, 1},
        {{"Tarnvel 3", "Tarnvel", "Tarnvel 1"}, 1},
        {{"Tarnvel 2", "Tarnvel 02"}, 0},  // equal numbers: the first seen
        {{"Tarnvel 10", "Tarnvel 9"}, 1},  // numbers, not text
        {{"Tarnvel 99999999999999999999999", "Tarnvel 100000000000000000000000"}, 0},
        {{"Wi-Fi", "tarnvel", "Tarnvel x"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseTunnelAdapter(c.names), c.winner) << ::testing::PrintToString(c.names);
    }
}

}  // namespace
}  // namespace tarnvel::wintun
