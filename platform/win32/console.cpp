/*
 * Writes each UTF-8 line to stdout as wide text followed by a newline and a flush, and reads a
 * single wide character from stdin, discarding it.
 */
#include "platform/console.h"

#include <cstdio>
#include <cwchar>

#include "platform/win32/wide_text.h"

namespace tarnvel::platform {

void WriteConsoleLine(std::string_view text) {
    std::wstring wide = win32::Widen(text);
    std::fputws(wide.c_str(), stdout);
    std::fputws(L"\n", stdout);
    std::fflush(stdout);
}

void ReadConsoleCharacter() {
    (void)std::fgetwc(stdin);
}

}  // namespace tarnvel::platform
