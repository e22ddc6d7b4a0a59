/*
 * Writes developer progress text to standard error, flushing after every write so each line shows
 * at once.
 */
#include "vpn/developer_stream.h"

#include <cstdio>
#include <string>

namespace tarnvel {

void WriteDeveloperText(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void WriteDeveloperLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    WriteDeveloperText(line);
}

}  // namespace tarnvel
