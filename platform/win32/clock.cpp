/*
 * Formats a time_t as local time through strftime into a 128-byte buffer; empty when localtime_s
 * fails or the result does not fit, since strftime then returns 0.
 */
#include "platform/clock.h"

#include <array>

namespace tarnvel::platform {

std::string FormatLocalTime(std::time_t when, const char* format) {
    std::tm local{};
    if (localtime_s(&local, &when) != 0) {
        return {};
    }
    std::array<char, 128> buffer{};
    size_t length = std::strftime(buffer.data(), buffer.size(), format, &local);
    return std::string(buffer.data(), length);
}

}  // namespace tarnvel::platform
