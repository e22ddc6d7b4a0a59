/*
 * Checks the low-level text helpers: finding a quoted key, matching a closing bracket while
 * skipping strings, and inserting members at the start of a container.
 */
#include "xrayconfig/text_edit.h"

#include <gtest/gtest.h>

namespace tarnvel::xrayconfig {
namespace {

TEST(TextEdit, QuotedKeyNeedsBothQuotes) {
    // The result is the index of the opening quote; a third argument starts the search later, so 2
    // skips the first "a".
    EXPECT_EQ(FindQuotedKey(R"({"dnsx": 1, "dns": 2})", "dns"), 12u);
    EXPECT_EQ(FindQuotedKey(R"({"xdns": 1})", "dns"), kNotFound);
    EXPECT_EQ(FindQuotedKey(R"({"a": 1, "a": 2})", "a", 2), 9u);
    EXPECT_EQ(FindQuotedKey(R"("dns)", "dns"), kNotFound);
}

TEST(TextEdit, BracketScannerSkipsStringsAndEscapes) {
    struct Case {
        const char* text;
        BracketScan scan;
        std::size_t close;
    };
    const Case cases[] = {
        {R"([1, "]", "\"]", [2]] tail)", BracketScan::kAnyKind, 19},
        {R"({"a": "}", "b": {"c": "\\"}} x)", BracketScan::kSameKind, 27},
        // The other kind of bracket does not count for a same-kind scan.
        {R"({"a": [}, "b": 1})", BracketScan::kSameKind, 7},
        {R"({"a": [}, "b": 1})", BracketScan::kAnyKind, 16},
        {R"([ "unterminated ])", BracketScan::kAnyKind, kNotFound},
        {R"([[[)", BracketScan::kSameKind, kNotFound},
    };
    for (const Case& c : cases) {
        // In {"a": [}, "b": 1}, a same-kind scan stops at the brace at 7. An any-kind scan lets
        // that brace close the '[' and ends at 16.
        EXPECT_EQ(FindClosingBracket(c.text, 0, c.scan), c.close) << c.text;
    }
}

TEST(TextEdit, LeadingMembersKeepEmptyContainersValid) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"{\"a\":1}", "{\"x\":0,\"a\":1}"},
        {"{}", "{\"x\":0}"},
        {"{ \n }", "{\"x\":0 \n }"},
        {"[]", "[\"x\":0]"},
    };
    for (Case c : cases) {
        // When the container holds only whitespace, the inserted text's trailing comma is dropped.
        InsertLeadingMembers(c.text, 0, "\"x\":0,");
        EXPECT_EQ(c.text, c.expected);
    }
    std::string noObject = "[1]";
    // A root that is not an object is refused and left unchanged.
    EXPECT_FALSE(InsertAtTopOfRoot(noObject, "\"x\":0,"));
    EXPECT_EQ(noObject, "[1]");
}

}  // namespace
}  // namespace tarnvel::xrayconfig
