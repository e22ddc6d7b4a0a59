#include "xrayconfig/config_regex.h"

#include <exception>

namespace tarnvel::xrayconfig {

boost::regex CompilePattern(const char* pattern, Case letterCase) {
    boost::regex::flag_type flags = boost::regex::ECMAScript;
    if (letterCase == Case::kInsensitive) {
        flags |= boost::regex::icase;
    }
    return boost::regex(pattern, flags);
}

bool SearchFrom(std::string_view text, std::size_t from, const boost::regex& pattern,
                TextMatch& match) {
    if (from > text.size()) {
        return false;
    }
    boost::match_flag_type flags = boost::match_default;
    if (from > 0) {
        flags |= boost::match_prev_avail;
    }
    try {
        return boost::regex_search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                                   match, pattern, flags);
    } catch (const std::exception&) {
        return false;
    }
}

std::size_t MatchOffset(std::string_view text, const TextMatch& match, int group) {
    return static_cast<std::size_t>(match[group].first - text.begin());
}

std::string ReplaceAllMatches(std::string_view text, const boost::regex& pattern,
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
