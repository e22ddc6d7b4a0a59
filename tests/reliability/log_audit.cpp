/*
 * Gathers the support log into a LogAudit and writes filler logs for tests. AuditLog reads the
 * rotated file first, if it exists, and then the current one, so the lines run oldest first.
 * ReadLines splits each file on CR LF and records as malformed any line without the leading date
 * and time, or with a NUL in it. Count and LinesWith then search the collected lines by substring.
 */
#include "tests/reliability/log_audit.h"

#include <filesystem>
#include <fstream>
#include <regex>

#include "log/log_paths.h"
#include "tests/support/temp_machine.h"

namespace tarnvel::testing {

namespace {

void ReadLines(const std::string& path, LogAudit& audit) {
    static const std::regex wellFormed(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} [^\r\n]*$)");
    const std::string text = ReadFileOrEmpty(path);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        // A tail with no CR LF is recorded once as malformed and reading stops, so that tail never
        // reaches lines.
        if (end == std::string::npos) {
            audit.malformed.push_back(path + " ends without CR LF: " + text.substr(start));
            return;
        }
        std::string line = text.substr(start, end - start);
        if (!std::regex_match(line, wellFormed) || line.find('\0') != std::string::npos) {
            audit.malformed.push_back(line);
        }
        // Malformed lines are kept here as well, so Count and LinesWith still see them.
        audit.lines.push_back(std::move(line));
        start = end + 2;
    }
}

}  // namespace

std::size_t LogAudit::Count(const std::string& text) const {
    std::size_t count = 0;
    for (const auto& line : lines) {
        // A line that holds the text twice still counts once.
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

std::vector<std::string> LogAudit::LinesWith(const std::vector<std::string>& words) const {
    std::vector<std::string> found;
    for (const auto& line : lines) {
        for (const auto& word : words) {
            if (line.find(word) != std::string::npos) {
                found.push_back(line);
                // The break adds a line that holds several of the words only once.
                break;
            }
        }
    }
    return found;
}

LogAudit AuditLog() {
    namespace fs = std::filesystem;
    LogAudit audit;
    std::error_code error;
    audit.rotated = fs::exists(PreviousLogPath(), error);
    if (audit.rotated) {
        audit.previousSize = fs::file_size(PreviousLogPath(), error);
        ReadLines(PreviousLogPath(), audit);
    }
    audit.currentSize = fs::file_size(CurrentLogPath(), error);
    ReadLines(CurrentLogPath(), audit);
    return audit;
}

void SeedLog(unsigned long long bytes, const std::string& marker) {
    std::filesystem::create_directories(LogsFolder());
    std::ofstream log(CurrentLogPath(), std::ios::binary | std::ios::trunc);
    const std::string line = "2026-01-01 00:00:00 " + marker + " filler line\r\n";
    // Only whole lines are written: a one-character marker makes 35-byte lines, so bytes=100 gives
    // two lines, 70 bytes.
    for (unsigned long long written = 0; written + line.size() <= bytes; written += line.size()) {
        log << line;
    }
}

}  // namespace tarnvel::testing
