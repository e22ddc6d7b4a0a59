/*
 * Sends each developer line to standard error with a single fwrite and flushes at once, so the
 * line shows up immediately.
 */
#include "xrayconfig/developer_log.h"

#include <cstdio>
#include <string>

namespace tarnvel::xrayconfig {

void WriteDeveloperLine(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace tarnvel::xrayconfig
