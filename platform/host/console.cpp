/*
 * Writes flushed console lines to standard output and waits for one typed character.
 */
#include "platform/console.h"

#include <cstdio>
#include <iostream>

namespace tarnvel::platform {

void WriteConsoleLine(std::string_view text) {
    std::cout << text << '\n' << std::flush;
}

void ReadConsoleCharacter() {
    (void)std::getchar();
}

}  // namespace tarnvel::platform
