#pragma once
// Regular expressions over configuration text: ECMAScript grammar through
// Boost.Regex. Every helper treats an engine failure (a search too complex
// for its state budget, for instance on hostile input) as "no match", so no
// exception leaves the configuration engine.

#include <boost/regex.hpp>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnvel::xrayconfig {

enum class Case { kSensitive, kInsensitive };

// Compiles an ECMAScript pattern. Callers keep the result in a function-local
// static so each pattern is compiled once per process.
boost::regex CompilePattern(const char* pattern, Case letterCase = Case::kSensitive);

using TextMatch = boost::match_results<std::string_view::const_iterator>;

// First match starting at or after `from`. False when there is none or the
// engine gave up.
bool SearchFrom(std::string_view text, std::size_t from, const boost::regex& pattern,
                TextMatch& match);

inline bool SearchIn(std::string_view text, const boost::regex& pattern, TextMatch& match) {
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
void ForEachMatch(std::string_view text, const boost::regex& pattern, Visit visit) {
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

// Replaces every match with `replacement` taken literally.
std::string ReplaceAllMatches(std::string_view text, const boost::regex& pattern,
                              std::string_view replacement);

}  // namespace tarnvel::xrayconfig
