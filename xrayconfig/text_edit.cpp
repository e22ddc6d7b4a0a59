/*
 * Position-based helpers for editing JSON text without parsing it. They skip white space and
 * strings, find a quoted key, match a bracket and insert members after an opening bracket.
 * Positions are byte offsets, with kNotFound for failure. The inserting helpers take member text
 * ending in a comma and drop that comma when the container is empty.
 */
#include "xrayconfig/text_edit.h"

#include "xrayconfig/config_regex.h"

namespace tarnvel::xrayconfig {

std::size_t SkipJsonSpace(std::string_view text, std::size_t from) {
    while (from < text.size() && IsJsonSpace(text[from])) {
        ++from;
    }
    return from;
}

std::size_t FindQuotedKey(std::string_view text, std::string_view key, std::size_t from) {
    std::string quoted;
    quoted.reserve(key.size() + 2);
    quoted.append("\"").append(key).append("\"");
    return LiteralFinder(quoted, false).Find(text, from);
}

// Returns the offset just past the closing quote; a backslash skips the next byte, so \" does not
// end the string, and an unterminated string gives kNotFound.
std::size_t SkipJsonString(std::string_view text, std::size_t quote) {
    for (std::size_t i = quote + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return kNotFound;
}

namespace {

constexpr char PartnerOf(char open) {
    // Any byte other than '[' is paired with '}'.
    return open == '[' ? ']' : '}';
}

}  // namespace

std::size_t FindClosingBracket(std::string_view text, std::size_t open, BracketScan scan) {
    if (open >= text.size() || (text[open] != '[' && text[open] != '{')) {
        return kNotFound;
    }
    const char opener = text[open];
    const char closer = PartnerOf(opener);
    std::size_t depth = 0;
    // Starts at open so the opener itself raises depth to 1; scanning "{[]}" from 0 with kSameKind
    // returns 3.
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            i = SkipJsonString(text, i);
            if (i == kNotFound) {
                return kNotFound;
            }
            --i;  // the loop steps past the closing quote
            continue;
        }
        const bool opens = scan == BracketScan::kAnyKind ? (c == '[' || c == '{') : c == opener;
        const bool closes = scan == BracketScan::kAnyKind ? (c == ']' || c == '}') : c == closer;
        if (opens) {
            ++depth;
        } else if (closes) {
            if (--depth == 0) {
                return i;
            }
        }
    }
    return kNotFound;
}

void InsertLeadingMembers(std::string& text, std::size_t open, std::string_view members) {
    const std::size_t next = SkipJsonSpace(text, open + 1);
    // For example, "{ }" with members "\n  \"a\": 1," becomes "{\n  \"a\": 1 }", with its last
    // comma removed so no trailing comma is left.
    const bool empty = next < text.size() && text[next] == PartnerOf(text[open]);
    if (!empty) {
        text.insert(open + 1, members);
        return;
    }
    std::string trimmed(members);
    const std::size_t comma = trimmed.rfind(',');
    if (comma != std::string::npos) {
        trimmed.erase(comma, 1);
    }
    text.insert(open + 1, trimmed);
}

bool InsertAtTopOfRoot(std::string& text, std::string_view members) {
    // The first '{' in the text is taken as the root object.
    const std::size_t brace = text.find('{');
    if (brace == std::string::npos) {
        return false;
    }
    InsertLeadingMembers(text, brace, members);
    return true;
}

}  // namespace tarnvel::xrayconfig
