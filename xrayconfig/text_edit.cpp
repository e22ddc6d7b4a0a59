#include "xrayconfig/text_edit.h"

#include <cstring>

namespace tarnvel::xrayconfig {

std::size_t SkipJsonSpace(std::string_view text, std::size_t from) {
    while (from < text.size() && IsJsonSpace(text[from])) {
        ++from;
    }
    return from;
}

std::size_t FindQuotedKey(std::string_view text, std::string_view key, std::size_t from) {
    // memchr for the opening quote, then compare: the configuration is mostly
    // quotes-and-letters, so a smarter searcher buys little here.
    const std::size_t needed = key.size() + 2;
    while (from < text.size() && text.size() - from >= needed) {
        const void* hit = std::memchr(text.data() + from, '"', text.size() - from - needed + 1);
        if (hit == nullptr) {
            return kNotFound;
        }
        std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        if (text.compare(at + 1, key.size(), key) == 0 && text[at + 1 + key.size()] == '"') {
            return at;
        }
        from = at + 1;
    }
    return kNotFound;
}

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
    const std::size_t brace = text.find('{');
    if (brace == std::string::npos) {
        return false;
    }
    InsertLeadingMembers(text, brace, members);
    return true;
}

}  // namespace tarnvel::xrayconfig
