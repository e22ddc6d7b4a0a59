/*
 * Splits a Windows command line into arguments, quotes single arguments and joins argument lists
 * back into a line, using only string handling. The split reads the program name with a simpler
 * rule in ReadProgramName. It then scans the rest while tracking whether it is inside quotes and
 * inside an argument. Quoting and joining follow those same rules.
 */
#include "platform/windows_command_line.h"

namespace tarnvel::platform {
namespace {

bool IsSeparator(char c) {
    return c == ' ' || c == '\t';
}

// The program name: up to the closing quote, or up to the first blank.
std::size_t ReadProgramName(std::string_view line, std::string& name) {
    // Quotes toggle and are dropped, and backslashes are copied as they are. For "C:\Program
    // Files\a.exe" -x the name is C:\Program Files\a.exe, and the returned index points at the
    // blank before -x.
    std::size_t i = 0;
    bool quoted = false;
    for (; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && IsSeparator(c)) {
            break;
        }
        name += c;
    }
    return i;
}

}  // namespace

std::vector<std::string> SplitWindowsCommandLine(std::string_view line) {
    std::vector<std::string> arguments;
    if (line.empty()) {
        return arguments;
    }
    std::string current;
    // The argument scan starts where the name stopped. A line that starts with a blank yields an
    // empty program name.
    std::size_t i = ReadProgramName(line, current);
    arguments.push_back(std::move(current));
    current.clear();

    bool inArgument = false;
    bool quoted = false;
    while (i < line.size()) {
        char c = line[i];
        // A run of blanks ends the current argument once and is otherwise skipped, so extra blanks
        // never make empty arguments.
        if (!quoted && IsSeparator(c)) {
            if (inArgument) {
                arguments.push_back(std::move(current));
                current.clear();
                inArgument = false;
            }
            ++i;
            continue;
        }
        // This is set before the quote checks, so a quoted empty argument such as "" still counts
        // and is pushed.
        inArgument = true;
        if (c == '\\') {
            std::size_t count = 0;
            while (i < line.size() && line[i] == '\\') {
                ++count;
                ++i;
            }
            // Example: x\\"y z" has two backslashes before a quote, which give one backslash and
            // leave the quote to open quoting, so the argument becomes x\y z. With three
            // backslashes the quote would be literal and quoting would not change.
            if (i < line.size() && line[i] == '"') {
                current.append(count / 2, '\\');
                if (count % 2 == 1) {
                    current += '"';
                    ++i;
                }
                // An even count leaves the quote to toggle quoting below.
            } else {
                current.append(count, '\\');
            }
            continue;
        }
        if (c == '"') {
            // Inside quotes, a doubled quote adds one literal quote and quoting stays on.
            if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                current += '"';
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    // The last argument has no blank after it, so it is pushed here. An unclosed quote simply ends
    // with the line.
    if (inArgument) {
        arguments.push_back(std::move(current));
    }
    return arguments;
}

std::string QuoteWindowsArgument(std::string_view argument) {
    // An empty argument is quoted, since it would otherwise vanish when the line is split.
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are doubled and one more escapes the quote, so say "hi"
            // becomes "say \"hi\"".
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::string JoinWindowsCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i == 0) {
            // The splitter reads the program name without escapes, so the name is only wrapped in
            // quotes when it is empty or holds a blank or tab. An empty list gives an empty line.
            bool needsQuotes =
                arguments[0].empty() || arguments[0].find_first_of(" \t") != std::string::npos;
            line += needsQuotes ? "\"" + arguments[0] + "\"" : arguments[0];
            continue;
        }
        line += ' ';
        line += QuoteWindowsArgument(arguments[i]);
    }
    return line;
}

}  // namespace tarnvel::platform
