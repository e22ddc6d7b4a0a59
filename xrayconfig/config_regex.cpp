/*
 * Wraps boost regular expressions in ECMAScript syntax with a literal prefilter. Each Pattern
 * keeps its compiled regex with a LiteralFinder for the fixed text every match must begin with.
 * SearchFrom jumps between occurrences of that text and runs the regex anchored at each one; a
 * pattern without such text gets a plain engine search. LiteralFinder is a Horspool search with
 * optional ASCII case folding. Engine exceptions count as no match.
 */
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

// A '|' outside every group lets matches begin with different text, so there is no shared prefix;
// a backslash hides the next character. a|b gives true and (a|b)c gives false.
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
    // With match_prev_avail the engine sees the byte before at, so \b and ^ judge the start in
    // context.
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

LiteralFinder::LiteralFinder(std::string_view literal, bool ignoreCase)
    : literal_(ignoreCase ? LowerAscii(literal) : std::string(literal)), ignoreCase_(ignoreCase) {
    // A byte not among the first n-1 literal bytes shifts by n. Otherwise it shifts by its
    // distance to the last position, and the rightmost occurrence wins. For "abc": a shifts 2, b
    // shifts 1, everything else 3. When folding, both cases of a letter get the same shift.
    const std::size_t n = literal_.size();
    skip_.fill(n == 0 ? 1 : n);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const char c = literal_[i];
        skip_[static_cast<unsigned char>(c)] = n - 1 - i;
        if (ignoreCase_ && c >= 'a' && c <= 'z') {
            skip_[static_cast<unsigned char>(c - 'a' + 'A')] = n - 1 - i;
        }
    }
}

namespace {

// ASCII letters folded to lower case; every other byte unchanged.
constexpr std::array<unsigned char, 256> kFoldTable = [] {
    std::array<unsigned char, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i - 'A' + 'a' : i);
    }
    return table;
}();

template <bool kIgnoreCase>
std::size_t HorspoolFind(std::string_view text, std::size_t from, std::string_view literal,
                         const std::array<std::size_t, 256>& skip) {
    auto fold = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return kIgnoreCase ? kFoldTable[byte] : byte;
    };
    const std::size_t n = literal.size();
    const unsigned char last = static_cast<unsigned char>(literal[n - 1]);
    const char* data = text.data();
    const std::size_t end = text.size() - n;
    for (std::size_t at = from; at <= end;) {
        // The window's last byte is compared first, then the rest from the left. The shift uses
        // the raw byte, whose entry covers both letter cases.
        const unsigned char tail = static_cast<unsigned char>(data[at + n - 1]);
        if (fold(static_cast<char>(tail)) == last) {
            std::size_t i = 0;
            while (i + 1 < n && fold(data[at + i]) == static_cast<unsigned char>(literal[i])) {
                ++i;
            }
            if (i + 1 == n) {
                return at;
            }
        }
        at += skip[tail];
    }
    return std::string_view::npos;
}

}  // namespace

std::size_t LiteralFinder::Find(std::string_view text, std::size_t from) const {
    const std::size_t n = literal_.size();
    // Ensures text.size() - n in HorspoolFind cannot underflow.
    if (from > text.size() || text.size() - from < n) {
        return std::string_view::npos;
    }
    // An exact search for zero or one byte goes to string_view::find; an empty literal is found at
    // from.
    if (!ignoreCase_ && n <= 1) {
        return text.find(literal_, from);
    }
    return ignoreCase_ ? HorspoolFind<true>(text, from, literal_, skip_)
                       : HorspoolFind<false>(text, from, literal_, skip_);
}

std::size_t FindLiteral(std::string_view text, std::size_t from, std::string_view literal,
                        bool ignoreCase) {
    return LiteralFinder(literal, ignoreCase).Find(text, from);
}

std::string LiteralPrefix(std::string_view expression) {
    if (HasTopLevelAlternative(expression)) {
        return {};
    }
    // Collects bytes up to the first metacharacter. A '*', '?' or '{' makes the byte before it
    // optional or counted, so that byte is dropped, while '+' still needs one. ab+c gives ab, and
    // abc? gives ab.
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
      anchor_(LiteralPrefix(expression), letterCase == Case::kInsensitive) {}

bool MatchAt(std::string_view text, std::size_t at, const Pattern& pattern, TextMatch& match) {
    return at <= text.size() && RunEngine(text, at, pattern, match, boost::match_continuous);
}

bool SearchFrom(std::string_view text, std::size_t from, const Pattern& pattern, TextMatch& match) {
    if (from > text.size()) {
        return false;
    }
    if (pattern.anchor().empty()) {
        return RunEngine(text, from, pattern, match, boost::match_default);
    }
    for (;;) {
        // Every match begins with the anchor, so only its occurrences are tried. After a failed
        // try the search resumes one byte later.
        const std::size_t at = pattern.anchor().Find(text, from);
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
    // For a head ending in \[ and the text "k": ["a","b"], the span is "a","b".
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
    // copied marks the end of the last replaced match; the text between it and each new match is
    // copied unchanged. Replacing b with X in abcb gives aXcX.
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
