#include "xrayconfig/insecure_members.h"

#include "xrayconfig/config_regex.h"

namespace tarnvel::xrayconfig {

// The value must end where the literal ends: "allowInsecure": 10 is not
// "allowInsecure": 1 followed by a stray 0.
std::string RemoveAllowInsecure(std::string_view config) {
    static const Pattern kWithLeadingComma = CompilePattern(
        R"re(,\s*"allowInsecure"\s*:\s*(true|false|1|0)(?![\w.]))re", Case::kInsensitive);
    static const Pattern kWithTrailingComma =
        CompilePattern(R"re("allowInsecure"\s*:\s*(true|false|1|0)\s*,)re", Case::kInsensitive);
    static const Pattern kAlone = CompilePattern(
        R"re("allowInsecure"\s*:\s*(true|false|1|0)(?![\w.]))re", Case::kInsensitive);
    if (FindLiteral(config, 0, "\"allowinsecure\"", true) == std::string_view::npos) {
        return std::string(config);
    }
    std::string text = ReplaceAllMatches(config, kWithLeadingComma, "");
    text = ReplaceAllMatches(text, kWithTrailingComma, "");
    return ReplaceAllMatches(text, kAlone, "");
}

}  // namespace tarnvel::xrayconfig
