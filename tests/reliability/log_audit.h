#pragma once
// Reads the support log (the current file and the rotated one) and checks
// that it is intact: every line a timestamp, a blank and text, ended by CR LF.

#include <cstddef>
#include <string>
#include <vector>

namespace tarnvel::testing {

struct LogAudit {
    std::vector<std::string> lines;      // both files, oldest first, without CR LF
    std::vector<std::string> malformed;  // lines (or a file tail) that break the format
    bool rotated = false;                // tunnel.log.old exists
    unsigned long long previousSize = 0;
    unsigned long long currentSize = 0;

    [[nodiscard]] std::size_t Count(const std::string& text) const;
    // Lines that hold any of `words`.
    [[nodiscard]] std::vector<std::string> LinesWith(const std::vector<std::string>& words) const;
};

LogAudit AuditLog();

// Fills the current log with well-formed lines up to `bytes`, so that the
// service rotates it during the run.
void SeedLog(unsigned long long bytes, const std::string& marker);

}  // namespace tarnvel::testing
