/*
 * Helpers behind the xrayconfig tests. Fixtures are read from the folder named by
 * TARNVEL_XRAYCONFIG_FIXTURES, JSON is checked with nlohmann::json::accept, and the tunnel log is
 * split into lines with timestamps cut.
 */
#include "tests/xrayconfig/test_support.h"

#include <nlohmann/json.hpp>
#include <sstream>

#include "log/log_paths.h"
#include "tests/support/temp_machine.h"

namespace tarnvel::xrayconfig::testing {

std::string LoadFixture(const std::string& name) {
    return tarnvel::testing::ReadFileOrEmpty(std::string(TARNVEL_XRAYCONFIG_FIXTURES) + "/" + name);
}

bool IsValidJson(const std::string& text) {
    return nlohmann::json::accept(text);
}

std::vector<std::string> TunnelLogLines() {
    std::istringstream log(tarnvel::testing::ReadFileOrEmpty(CurrentLogPath()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) {
        // CRLF lines lose the carriage return before the timestamp is cut.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // "YYYY-MM-DD HH:MM:SS " is 20 bytes.
        lines.push_back(line.size() >= 20 ? line.substr(20) : line);
    }
    return lines;
}

std::size_t CountOf(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

}  // namespace tarnvel::xrayconfig::testing
