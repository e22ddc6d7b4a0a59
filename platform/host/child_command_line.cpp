/*
 * Splits a Windows-style command line into words the way the Microsoft C runtime does. The program
 * name is read first with its own rule: it runs to a closing quote or to the first blank, and
 * backslashes are kept as they are. After it, each argument is built character by character.
 * Backslash runs are counted against a following quote, and a quote switches quoted mode on and
 * off. Blanks end a word only outside quotes.
 */
#include "platform/host/child_command_line.h"

namespace tarnvel::platform::host {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::vector<std::string> SplitWindowsCommandLine(std::string_view line) {
    std::vector<std::string> words;
    size_t i = 0;
    const size_t n = line.size();

    // Program name: no escape processing.
    std::string program;
    // In a quoted program name everything up to the next quote is copied, blanks included; an
    // unterminated quote takes the rest of the line.
    if (i < n && line[i] == '"') {
        ++i;
        while (i < n && line[i] != '"') {
            program += line[i++];
        }
        if (i < n) {
            ++i;
        }
    } else {
        while (i < n && !IsBlank(line[i])) {
            program += line[i++];
        }
    }
    // The program name is always pushed, even when empty, so an empty line yields one empty word.
    words.push_back(program);

    for (;;) {
        while (i < n && IsBlank(line[i])) {
            ++i;
        }
        if (i >= n) {
            break;
        }
        std::string word;
        bool quoted = false;
        // Quoting can switch on and off inside one word, so a"b c"d is the single word ab cd.
        while (i < n && (quoted || !IsBlank(line[i]))) {
            if (line[i] == '\\') {
                size_t slashes = 0;
                while (i < n && line[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                // For example, three backslashes and a quote give one backslash and a literal
                // quote. Four backslashes give two backslashes, and the quote is left for the
                // branch below to toggle quoting.
                if (i < n && line[i] == '"') {
                    word.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        word += '"';
                        ++i;
                    }
                } else {
                    word.append(slashes, '\\');
                }
                continue;
            }
            if (line[i] == '"') {
                // Two quotes inside a quoted span give a literal quote and keep quoting on.
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    word += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            word += line[i++];
        }
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace tarnvel::platform::host
