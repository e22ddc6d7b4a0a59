/*
 * Builds one log line's bytes: timestamp, blank, text, newline, then every LF widened to CR LF.
 */
#include "log/log_line.h"

#include "platform/clock.h"

namespace tarnvel {

std::string ToTextModeBytes(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() + 2);
    for (char c : text) {
        // "a\nb" becomes "a\r\nb"; an existing CR LF becomes CR CR LF.
        if (c == '\n') {
            bytes += '\r';
        }
        bytes += c;
    }
    return bytes;
}

std::string FormatLogLine(std::time_t when, std::string_view text) {
    std::string line = platform::FormatLocalTime(when, "%Y-%m-%d %H:%M:%S");
    line += ' ';
    line += text;
    line += '\n';
    return ToTextModeBytes(line);
}

}  // namespace tarnvel
