#include "xrayconfig/insecure_members.h"

#include "xrayconfig/config_regex.h"

namespace tarnvel::xrayconfig {

namespace {

// The bytes `\s` matches.
bool IsRegexSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const LiteralFinder& InsecureKey() {
    static const LiteralFinder kKey("\"allowinsecure\"", true);
    return kKey;
}

// Removes every match of `pattern`, whose matches are a comma, white space
// and then the key. The engine runs only at the comma before each key, so
// the many commas of a configuration cost nothing.
std::string RemoveWithLeadingComma(std::string_view text, const Pattern& pattern) {
    std::string result;
    std::size_t copied = 0;
    for (std::size_t key = InsecureKey().Find(text, 0); key != std::string_view::npos;
         key = InsecureKey().Find(text, key + 1)) {
        std::size_t start = key;
        while (start > copied && IsRegexSpace(text[start - 1])) {
            --start;
        }
        TextMatch match;
        if (start == copied || text[start - 1] != ',' ||
            !MatchAt(text, start - 1, pattern, match)) {
            continue;
        }
        result.append(text.substr(copied, start - 1 - copied));
        copied = start - 1 + static_cast<std::size_t>(match.length());
        key = copied - 1;
    }
    result.append(text.substr(copied));
    return result;
}

}  // namespace

// The value must end where the literal ends: "allowInsecure": 10 is not
// "allowInsecure": 1 followed by a stray 0.
std::string RemoveAllowInsecure(std::string_view config) {
    static const Pattern kWithLeadingComma = CompilePattern(
        R"re(,\s*"allowInsecure"\s*:\s*(true|false|1|0)(?![\w.]))re", Case::kInsensitive);
    static const Pattern kWithTrailingComma =
        CompilePattern(R"re("allowInsecure"\s*:\s*(true|false|1|0)\s*,)re", Case::kInsensitive);
    static const Pattern kAlone = CompilePattern(
        R"re("allowInsecure"\s*:\s*(true|false|1|0)(?![\w.]))re", Case::kInsensitive);
    if (InsecureKey().Find(config, 0) == std::string_view::npos) {
        return std::string(config);
    }
    std::string text = RemoveWithLeadingComma(config, kWithLeadingComma);
    text = ReplaceAllMatches(text, kWithTrailingComma, "");
    return ReplaceAllMatches(text, kAlone, "");
}

}  // namespace tarnvel::xrayconfig
