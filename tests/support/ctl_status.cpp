/*
 * Pulls the four status fields out of tarnvelctl's JSON text with one regex, and returns the
 * defaults when nothing matches.
 */
#include "tests/support/ctl_status.h"

#include <regex>

namespace tarnvel::testing {

CtlStatus ParseCtlJsonStatus(const std::string& text) {
    // The keys must appear in exactly this order with no spaces, so reordered or pretty-printed
    // JSON also leaves the -1 defaults.
    static const std::regex reply(
        R"re("running":(true|false),"tunnel":(true|false),"up":(\d+),"down":(\d+))re");
    std::smatch match;
    CtlStatus status;
    if (std::regex_search(text, match, reply)) {
        status = {match[1] == "true" ? 1 : 0, match[2] == "true" ? 1 : 0, std::stoull(match[3]),
                  std::stoull(match[4])};
    }
    return status;
}

}  // namespace tarnvel::testing
