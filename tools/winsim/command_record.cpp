/*
 * Turns a program name and its arguments into one tab-separated line with backslash escapes,
 * parses such a line back into its fields, and appends the line to the file named by
 * kCommandLogVariable. FormatCommandRecord escapes every field with EscapeRecordField, so a tab
 * inside an argument can never be taken for a separator. ParseCommandRecord undoes both steps.
 * RecordCommand alone touches the file system, and it stops quietly when the variable is unset or
 * empty, or when the file cannot be opened.
 */
#include "tools/winsim/command_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tarnvel::winsim_tools {

std::string EscapeRecordField(std::string_view field) {
    std::string escaped;
    for (const char c : field) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                // Other control bytes become \xHH in upper-case hex, so byte 0x01 gives "\x01".
                // The 5-byte buffer holds those four characters plus the terminator. Bytes from
                // 0x20 up, including those above 0x7F, pass unchanged.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char hex[5];
                    std::snprintf(hex, sizeof(hex), "\\x%02X", static_cast<unsigned char>(c));
                    escaped += hex;
                } else {
                    escaped += c;
                }
        }
    }
    return escaped;
}

std::string FormatCommandRecord(std::string_view program, const std::vector<std::string>& args) {
    std::string line = EscapeRecordField(program);
    for (const std::string& arg : args) {
        line += '\t';
        line += EscapeRecordField(arg);
    }
    return line;
}

std::vector<std::string> ParseCommandRecord(std::string_view line) {
    // Starts with one empty field and opens another at each tab, so "a\t\tb" gives "a", "", "b"
    // and an empty line gives one empty field.
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c != '\\' || i + 1 == line.size()) {
            fields.back() += c;
        } else {
            const char next = line[++i];
            if (next == 't') {
                fields.back() += '\t';
            } else if (next == 'n') {
                fields.back() += '\n';
            } else if (next == 'r') {
                fields.back() += '\r';
            } else if (next == 'x' && i + 2 < line.size()) {
                fields.back() += static_cast<char>(
                    std::strtol(std::string(line.substr(i + 1, 2)).c_str(), nullptr, 16));
                i += 2;
            } else {
                // Any other escaped byte stands for itself, so "\\\\" yields one backslash.
                fields.back() += next;
            }
        }
    }
    return fields;
}

void RecordCommand(std::string_view program, const std::vector<std::string>& args) {
    const char* path = std::getenv(kCommandLogVariable);
    if (path == nullptr || *path == '\0') {
        return;
    }
    // The line feed goes into the same buffer, so the record and its terminator leave in one
    // write.
    const std::string line = FormatCommandRecord(program, args) + "\n";
    // One write with O_APPEND: records of programs running at once never mix.
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace tarnvel::winsim_tools
