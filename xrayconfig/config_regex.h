#pragma once
// Regular expressions over configuration text: ECMAScript grammar through
// Boost.Regex. Every helper treats an engine failure (a search too complex
// for its state budget, for instance on hostile input) as "no match", so no
// exception leaves the configuration engine.

#include <array>
#include <boost/regex.hpp>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnvel::xrayconfig {

enum class Case { kSensitive, kInsensitive };

// Finds a literal with the Boyer-Moore-Horspool skip table, so a search
// moves by up to the literal's length per step instead of stopping at every
// double quote of the configuration. With `ignoreCase` letters A to Z match
// either case.
class LiteralFinder {
  public:
    LiteralFinder(std::string_view literal, bool ignoreCase);

    // Position of the next occurrence at or after `from`; npos when none.
    [[nodiscard]] std::size_t Find(std::string_view text, std::size_t from) const;
    [[nodiscard]] bool empty() const { return literal_.empty(); }

  private:
    std::string literal_;  // lower-cased when ignoring case
    bool ignoreCase_;
    std::array<std::size_t, 256> skip_{};
};

// A compiled ECMAScript expression and the literal text every match begins
// with (its anchor, read off the expression). Searches jump from anchor to
// anchor with a plain byte search and run the engine only there, so a
// configuration of many megabytes costs little more than one memchr pass.
class Pattern {
  public:
    Pattern(const char* expression, Case letterCase);

    [[nodiscard]] const boost::regex& regex() const { return regex_; }
    [[nodiscard]] const LiteralFinder& anchor() const { return anchor_; }

  private:
    boost::regex regex_;
    LiteralFinder anchor_;
};

// Callers keep the result in a function-local static so each pattern is
// compiled once per process.
inline Pattern CompilePattern(const char* expression, Case letterCase = Case::kSensitive) {
    return Pattern(expression, letterCase);
}

// The literal prefix of an expression: the characters before the first one
// with a special meaning, without a last character that a quantifier makes
// optional. Empty for an expression with a top-level alternative.
std::string LiteralPrefix(std::string_view expression);

// Next position at or after `from` where `literal` occurs; npos when it does
// not. With `ignoreCase` letters A to Z match either case.
std::size_t FindLiteral(std::string_view text, std::size_t from, std::string_view literal,
                        bool ignoreCase);

using TextMatch = boost::match_results<std::string_view::const_iterator>;

// First match starting at or after `from`. False when there is none or the
// engine gave up.
bool SearchFrom(std::string_view text, std::size_t from, const Pattern& pattern, TextMatch& match);

// A match that starts exactly at `at`.
bool MatchAt(std::string_view text, std::size_t at, const Pattern& pattern, TextMatch& match);

inline bool SearchIn(std::string_view text, const Pattern& pattern, TextMatch& match) {
    return SearchFrom(text, 0, pattern, match);
}

// Offset of a match or a capture within `text`.
std::size_t MatchOffset(std::string_view text, const TextMatch& match, int group = 0);

inline std::string_view Capture(const TextMatch& match, int group) {
    const auto& sub = match[group];
    return sub.matched ? std::string_view(sub.first, sub.second) : std::string_view();
}

// Calls `visit(match)` for every successive non-overlapping match; a new
// search starts where the previous match ended (one byte later after an empty
// match). `visit` returns false to stop.
template <typename Visit>
void ForEachMatch(std::string_view text, const Pattern& pattern, Visit visit) {
    std::size_t from = 0;
    TextMatch match;
    while (from <= text.size() && SearchFrom(text, from, pattern, match)) {
        if (!visit(match)) {
            return;
        }
        const std::size_t end = MatchOffset(text, match) + static_cast<std::size_t>(match.length());
        from = match.length() == 0 ? end + 1 : end;
    }
}

// The matches of the expression `head[\s\S]{0,window}?tail`, walked as
// ForEachMatch walks them, but in time linear in the text: a lazy gap tried
// from every head costs the length of the text per head on input where the
// tail never comes. The tail found for a head is the first tail match that
// starts at or after the head's end; it belongs to the head when it starts at
// most `window` bytes after it. `visit(head, tail)` returns false to stop.
inline constexpr std::size_t kAnyDistance = static_cast<std::size_t>(-1);

template <typename Visit>
void ForEachWindowedMatch(std::string_view text, const Pattern& head, std::size_t window,
                          const Pattern& tail, Visit visit) {
    TextMatch headMatch;
    TextMatch tailMatch;
    bool tailKnown = false;
    std::size_t tailStart = 0;
    std::size_t from = 0;
    while (SearchFrom(text, from, head, headMatch)) {
        const std::size_t headStart = MatchOffset(text, headMatch);
        const std::size_t headEnd = headStart + static_cast<std::size_t>(headMatch.length());
        if (!tailKnown || tailStart < headEnd) {
            if (!SearchFrom(text, headEnd, tail, tailMatch)) {
                return;  // no tail after this head, so none after any later head
            }
            tailKnown = true;
            tailStart = MatchOffset(text, tailMatch);
        }
        if (tailStart - headEnd > window) {
            from = headStart + 1;
            continue;
        }
        if (!visit(headMatch, tailMatch)) {
            return;
        }
        from = tailStart + static_cast<std::size_t>(tailMatch.length());
        tailKnown = false;
    }
}

// The first match of `head([^close]*)close`: the bytes between the end of the
// first head match and the next `close`. False when there is no head, or no
// `close` after the first one (then none follows a later head either).
bool FindHeadedSpan(std::string_view text, const Pattern& head, char close, std::string_view& span);

// Replaces every match with `replacement` taken literally.
std::string ReplaceAllMatches(std::string_view text, const Pattern& pattern,
                              std::string_view replacement);

}  // namespace tarnvel::xrayconfig
