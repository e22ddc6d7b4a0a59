/*
 * Reports whether braces and brackets balance outside double-quoted strings. Each kind is counted
 * separately with an unsigned depth, and the depth is checked for zero before each decrease.
 */
#include "proxy/json_balance.h"

#include <cstddef>

namespace tarnvel {

bool CheckJsonBalance(std::string_view config) {
    std::size_t braces = 0;
    std::size_t brackets = 0;
    bool inString = false;
    for (std::size_t i = 0; i < config.size(); ++i) {
        const char c = config[i];
        // The extra increment skips the escaped byte. A backslash as the last byte just moves past
        // the end and ends the loop.
        if (c == '\\') {
            ++i;
            continue;
        }
        if (c == '"') {
            inString = !inString;
            continue;
        }
        if (inString) {
            continue;
        }
        switch (c) {
            case '{':
                ++braces;
                break;
            case '[':
                ++brackets;
                break;
            case '}':
                if (braces == 0) {
                    return false;
                }
                --braces;
                break;
            case ']':
                if (brackets == 0) {
                    return false;
                }
                --brackets;
                break;
            default:
                break;
        }
    }
    // Example: {"a":"}"} passes because the brace inside the string is ignored, while {"a":1]}
    // fails at ] since no bracket is open. The kinds are counted independently, so [{]} passes.
    return braces == 0 && brackets == 0 && !inString;
}

}  // namespace tarnvel
