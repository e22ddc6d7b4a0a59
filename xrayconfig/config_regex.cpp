#include "xrayconfig/config_regex.h"

#include <exception>

namespace tarnvel::xrayconfig {

namespace {

boost::regex::flag_type FlagsFor(Case letterCase) {
    boost::regex::flag_type flags = boost::regex::ECMAScript;
    if (letterCase == Case::kInsensitive) {
        flags |= boost::regex::icase;
    }
    return flags;
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = LowerAscii(c);
    }
    return lower;
}

bool HasTopLevelAlternative(std::string_view expression) {
    int depth = 0;
    for (std::size_t i = 0; i < expression.size(); ++i) {
        const char c = expression[i];
        if (c == '\\') {
            ++i;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == '|' && depth == 0) {
            return true;
        }
    }
    return false;
}

bool RunEngine(std::string_view text, std::size_t at, const Pattern& pattern, TextMatch& match,
               boost::match_flag_type flags) {
    if (at > 0) {
        flags |= boost::match_prev_avail;
    }
    try {
        return boost::regex_search(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(),
                                   match, pattern.regex(), flags);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// Next position at or after `from` where `anchor` occurs; letters compared
// without case when `ignoreCase` (the anchor is lower-case then).
std::size_t FindLiteral(std::string_view text, std::size_t from, std::string_view anchor,
                        bool ignoreCase) {
    if (!ignoreCase) {
        return text.find(anchor, from);
    }
    const char first = anchor.front();
    const char firstUpper =
        (first >= 'a' && first <= 'z') ? static_cast<char>(first - 'a' + 'A') : first;
    for (std::size_t at = from; at + anchor.size() <= text.size(); ++at) {
        const char c = text[at];
        if (c != first && c != firstUpper) {
            if (first == firstUpper) {
                // A non-letter first byte: jump straight to its next occurrence.
                const std::size_t next = text.find(first, at + 1);
                if (next == std::string_view::npos) {
                    return std::string_view::npos;
                }
                at = next - 1;
            }
            continue;
        }
        std::size_t i = 1;
        while (i < anchor.size() && LowerAscii(text[at + i]) == anchor[i]) {
            ++i;
        }
        if (i == anchor.size()) {
            return at;
        }
    }
    return std::string_view::npos;
}

std::string LiteralPrefix(std::string_view expression) {
    if (HasTopLevelAlternative(expression)) {
        return {};
    }
    constexpr std::string_view kSpecial = "\\()[]{}.*+?|^$";
    std::string prefix;
    for (std::size_t i = 0; i < expression.size(); ++i) {
        const char c = expression[i];
        if (kSpecial.find(c) != std::string_view::npos) {
            if ((c == '*' || c == '?' || c == '{') && !prefix.empty()) {
                prefix.pop_back();
            }
            break;
        }
        prefix.push_back(c);
    }
    return prefix;
}

Pattern::Pattern(const char* expression, Case letterCase)
    : regex_(expression, FlagsFor(letterCase)),
      anchor_(LiteralPrefix(expression)),
      ignoreCase_(letterCase == Case::kInsensitive) {
    if (ignoreCase_) {
        anchor_ = LowerAscii(anchor_);
    }
}

bool SearchFrom(std::string_view text, std::size_t from, const Pattern& pattern, TextMatch& match) {
    if (from > text.size()) {
        return false;
    }
    if (pattern.anchor().empty()) {
        return RunEngine(text, from, pattern, match, boost::match_default);
    }
    for (;;) {
        const std::size_t at = FindLiteral(text, from, pattern.anchor(), pattern.ignoresCase());
        if (at == std::string_view::npos) {
            return false;
        }
        if (RunEngine(text, at, pattern, match, boost::match_continuous)) {
            return true;
        }
        from = at + 1;
    }
}

std::size_t MatchOffset(std::string_view text, const TextMatch& match, int group) {
    return static_cast<std::size_t>(match[group].first - text.begin());
}

bool FindHeadedSpan(std::string_view text, const Pattern& head, char close,
                    std::string_view& span) {
    TextMatch match;
    if (!SearchIn(text, head, match)) {
        return false;
    }
    const std::size_t begin = MatchOffset(text, match) + static_cast<std::size_t>(match.length());
    const std::size_t end = text.find(close, begin);
    if (end == std::string_view::npos) {
        return false;
    }
    span = text.substr(begin, end - begin);
    return true;
}

std::string ReplaceAllMatches(std::string_view text, const Pattern& pattern,
                              std::string_view replacement) {
    std::string result;
    std::size_t copied = 0;
    bool replaced = false;
    ForEachMatch(text, pattern, [&](const TextMatch& match) {
        if (!replaced) {
            result.reserve(text.size());
            replaced = true;
        }
        const std::size_t at = MatchOffset(text, match);
        result.append(text.substr(copied, at - copied));
        result.append(replacement);
        copied = at + static_cast<std::size_t>(match.length());
        return true;
    });
    if (!replaced) {
        return std::string(text);
    }
    result.append(text.substr(copied));
    return result;
}

}  // namespace tarnvel::xrayconfig
