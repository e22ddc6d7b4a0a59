/*
 * Tests the regex helpers against plain references. LiteralPrefix is checked against fixed cases,
 * and LiteralFinder against std::string::find, both case-sensitive and ASCII case-insensitive.
 * ForEachWindowedMatch, with separate head and tail patterns, is checked against one lazy whole
 * expression. RemoveAllowInsecure is checked against three replacement passes run in sequence. The
 * randomised cases use fixed seeds and tiny alphabets, so overlapping quotes, commas and keys come
 * up often and every failure reproduces.
 */
#include "xrayconfig/config_regex.h"

#include <gtest/gtest.h>

#include <random>

#include "xrayconfig/insecure_members.h"

namespace tarnvel::xrayconfig {
namespace {

TEST(ConfigRegex, LiteralPrefixOfExpressions) {
    struct Case {
        const char* expression;
        const char* prefix;
    };
    // The prefix stops at the first quantified character, escape, group or anchor: "ab*c" gives
    // "a" because b may be absent, and a top-level alternation gives an empty prefix.
    const Case cases[] = {
        {R"("port"\s*:\s*(\d+))", R"("port")"},
        {R"(127\.0\.0\.1\s*:)", "127"},
        {R"((\d{1,5}))", ""},
        {R"(^\d+$)", ""},
        {R"(ab*c)", "a"},
        {R"(ab?c)", "a"},
        {R"(ab{2}c)", "a"},
        {R"(abc|xyz)", ""},
        {R"(a(b|c)d)", "a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LiteralPrefix(c.expression), c.prefix) << c.expression;
    }
}

TEST(ConfigRegex, LiteralFinderMatchesAPlainSearch) {
    std::mt19937 random(7);
    const std::string alphabet = "aAbB\"";
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 40, ' ');
        for (char& c : text) {
            c = alphabet[random() % alphabet.size()];
        }
        std::string needle(1 + random() % 4, ' ');
        for (char& c : needle) {
            c = alphabet[random() % alphabet.size()];
        }
        // `from` can be one past the end, so a start beyond the text must give npos, the same as
        // find.
        const std::size_t from = random() % (text.size() + 2);
        EXPECT_EQ(LiteralFinder(needle, false).Find(text, from),
                  from > text.size() ? std::string::npos : text.find(needle, from));
        std::string lowerText = text;
        std::string lowerNeedle = needle;
        for (std::string* s : {&lowerText, &lowerNeedle}) {
            for (char& c : *s) {
                // The reference for case-insensitive search lowers only ASCII A to Z in both the
                // text and the needle.
                c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            }
        }
        EXPECT_EQ(LiteralFinder(needle, true).Find(text, from),
                  from > text.size() ? std::string::npos : lowerText.find(lowerNeedle, from));
    }
}

// The windowed walk finds exactly the matches the whole expression finds.
TEST(ConfigRegex, WindowedMatchesEqualTheLazyExpression) {
    const Pattern head = CompilePattern(R"("h"\s*:)");
    const Pattern tail = CompilePattern(R"("t"\s*:\s*(\d+))");
    std::mt19937 random(11);
    const std::string pieces[] = {R"("h":)", R"("t": 12)", R"("t":3)", " ", "x", "\"", "  "};
    // The window is the largest gap between the head's end and the tail's start: 0 means the tail
    // directly follows, and kAnyDistance turns the bounded lazy repeat into *?.
    for (std::size_t window : {std::size_t{0}, std::size_t{3}, std::size_t{8}, kAnyDistance}) {
        const std::string expression =
            R"("h"\s*:[\s\S])" +
            (window == kAnyDistance ? std::string("*?") : "{0," + std::to_string(window) + "}?") +
            R"("t"\s*:\s*(\d+))";
        const Pattern whole = CompilePattern(expression.c_str());
        for (int round = 0; round < 500; ++round) {
            std::string text;
            for (int i = random() % 12; i > 0; --i) {
                text += pieces[random() % std::size(pieces)];
            }
            std::vector<std::string> expected;
            // Returning true keeps iteration going, so every match is collected.
            ForEachMatch(text, whole, [&](const TextMatch& m) {
                expected.emplace_back(Capture(m, 1));
                return true;
            });
            std::vector<std::string> actual;
            ForEachWindowedMatch(text, head, window, tail,
                                 [&](const TextMatch&, const TextMatch& t) {
                                     actual.emplace_back(Capture(t, 1));
                                     return true;
                                 });
            EXPECT_EQ(actual, expected) << text << " window " << window;
        }
    }
}

// The comma-led pass gives what the plain expression gives.
TEST(ConfigRegex, InsecureRemovalEqualsThePlainExpressions) {
    // The negative lookahead keeps values such as 1.5 or truex from matching.
    const Pattern leading = CompilePattern(
        R"re(,\s*"allowInsecure"\s*:\s*(true|false|1|0)(?![\w.]))re", Case::kInsensitive);
    const Pattern trailing =
        CompilePattern(R"re("allowInsecure"\s*:\s*(true|false|1|0)\s*,)re", Case::kInsensitive);
    const Pattern alone = CompilePattern(R"re("allowInsecure"\s*:\s*(true|false|1|0)(?![\w.]))re",
                                         Case::kInsensitive);
    std::mt19937 random(13);
    const std::string pieces[] = {R"("allowInsecure": true)",
                                  R"("ALLOWINSECURE":0)",
                                  ",",
                                  " ",
                                  ", ",
                                  "\n",
                                  "{",
                                  "}",
                                  "1",
                                  R"("a": 1)"};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (int i = random() % 10; i > 0; --i) {
            text += pieces[random() % std::size(pieces)];
        }
        // The reference runs the comma-led pass first, then the trailing-comma pass, then the bare
        // pass, and RemoveAllowInsecure must give the same text.
        std::string expected = ReplaceAllMatches(text, leading, "");
        expected = ReplaceAllMatches(expected, trailing, "");
        expected = ReplaceAllMatches(expected, alone, "");
        EXPECT_EQ(RemoveAllowInsecure(text), expected) << text;
    }
}

}  // namespace
}  // namespace tarnvel::xrayconfig
