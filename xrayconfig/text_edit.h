#pragma once
// The small text-editing unit every configuration rewrite shares: quoted-key
// search, a bracket scanner that skips double-quoted strings, and member
// insertion right after an opening bracket. The configuration is never parsed
// as a JSON document; these helpers work on the raw bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnvel::xrayconfig {

inline constexpr std::size_t kNotFound = std::string_view::npos;

// True for space, tab, carriage return and line feed.
constexpr bool IsJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// First position at or after `from` that is not JSON white space (text.size()
// when only white space follows).
std::size_t SkipJsonSpace(std::string_view text, std::size_t from);

// Position of the opening double quote of `"key"` at or after `from`, searched
// as plain case-sensitive text anywhere in the text; kNotFound when absent.
std::size_t FindQuotedKey(std::string_view text, std::string_view key, std::size_t from = 0);

inline bool ContainsQuotedKey(std::string_view text, std::string_view key) {
    return FindQuotedKey(text, key) != kNotFound;
}

// Which brackets the scanner counts.
enum class BracketScan {
    kSameKind,  // only the opening bracket's own kind and its partner
    kAnyKind,   // every '[' and '{' opens a level, every ']' and '}' closes one
};

// Given the '[' or '{' at `open`, returns the position of the bracket that
// brings the depth back to zero. Double-quoted strings are skipped (a
// backslash inside a string makes the next byte inert). kNotFound when `open`
// is not an opening bracket or the text ends first.
std::size_t FindClosingBracket(std::string_view text, std::size_t open, BracketScan scan);

// Position just after the closing double quote of the string whose opening
// quote is at `quote`; kNotFound when the string is not terminated.
std::size_t SkipJsonString(std::string_view text, std::size_t quote);

// Inserts `members` right after the opening bracket at `open`. `members` ends
// with the comma that separates it from the container's first member; when
// the container is empty that last comma is left out, so valid JSON stays
// valid.
void InsertLeadingMembers(std::string& text, std::size_t open, std::string_view members);

// InsertLeadingMembers at the first '{' of the text (the top of the root
// object). False, with the text unchanged, when the text has no '{'.
bool InsertAtTopOfRoot(std::string& text, std::string_view members);

}  // namespace tarnvel::xrayconfig
