/*
 * Stores adapter DNS backups as a versioned, line-based text file in the data folder and reads
 * them back. EncodeDnsBackup writes "v1", the entry count, then for each entry its name, six
 * numbers and its server lines. DecodeDnsBackup reads the same layout through BackupReader, drops
 * entries with empty or unsafe names and drops server lines that are not dotted IPv4 addresses.
 * Save, Load and Delete wrap the file operations, and Save and Load turn exceptions into a false
 * result.
 */
#include "dns/dns_backup.h"

#include <charconv>
#include <exception>
#include <optional>

#include "log/tunnel_log.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace tarnvel::dns {
namespace {

// Line breaks, the double quote and the listed command-line metacharacters, any of which could
// break out of the quoted name="…" argument.
constexpr std::string_view kUnsafeNameCharacters = "\n\r\"%&<>^`|";
constexpr std::size_t kMaxAdapterNameBytes = 256;

// A cursor over the file's text with the reading rules of the loader: whole
// lines for the version, names and servers; whitespace-separated decimal
// numbers for the counts and fields.
class BackupReader {
  public:
    explicit BackupReader(std::string_view text) : text_(text) {}

    // A cursor one past the last byte also counts as the end, so reads after the end are harmless.
    [[nodiscard]] bool AtEnd() const { return position_ >= text_.size(); }

    // The next line without its line feed; empty at the end.
    std::string_view ReadLine() {
        const std::size_t end = text_.find('\n', position_);
        const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
        std::string_view line = text_.substr(position_, stop - position_);
        // Steps past the line feed, so the next read starts on the following line. A last line
        // without a line feed ends at the text's end.
        position_ = end == std::string_view::npos ? text_.size() : end + 1;
        return line;
    }

    // Skips whitespace (line ends included) and reads an unsigned decimal
    // number that fits 32 bits; empty when there is none.
    std::optional<std::uint32_t> ReadNumber() {
        // Skipping line feeds as whitespace lets numbers sit on separate lines, as EncodeDnsBackup
        // writes them.
        while (position_ < text_.size() && IsSpace(text_[position_])) {
            ++position_;
        }
        std::uint32_t value = 0;
        const char* begin = text_.data() + position_;
        const char* end = text_.data() + text_.size();
        auto [next, error] = std::from_chars(begin, end, value);
        // from_chars rejects a sign and any value above 4294967295 (result_out_of_range). On
        // failure, the skipped whitespace stays consumed.
        if (error != std::errc() || next == begin) {
            return std::nullopt;
        }
        position_ += static_cast<std::size_t>(next - begin);
        return value;
    }

    void SkipRestOfLine() { ReadLine(); }

  private:
    static bool IsSpace(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

bool ReadEntry(BackupReader& reader, DnsBackupEntry& entry) {
    entry.name = std::string(reader.ReadLine());
    // In order: interface index, DHCP flag, metric-known flag, metric, automatic-metric flag and
    // server count. Any nonzero flag reads as true.
    std::uint32_t fields[6] = {};
    for (std::uint32_t& field : fields) {
        std::optional<std::uint32_t> number = reader.ReadNumber();
        if (!number) {
            return false;
        }
        field = *number;
    }
    // The sixth number leaves the cursor before its line feed, so the rest of that line is
    // consumed and the server lines start on the next one.
    reader.SkipRestOfLine();
    entry.ifIndex = fields[0];
    entry.dhcpEnabled = fields[1] != 0;
    entry.metricKnown = fields[2] != 0;
    entry.metric = fields[3];
    entry.automaticMetric = fields[4] != 0;
    // Exactly M server lines follow, however many there are; a short file
    // ends the list.
    for (std::uint32_t i = 0; i < fields[5] && !reader.AtEnd(); ++i) {
        std::string_view server = reader.ReadLine();
        // Invalid addresses are dropped without a log entry but still count toward the server
        // count.
        if (IsValidIPv4(server)) {
            entry.servers.emplace_back(server);
        }
    }
    return true;
}

}  // namespace

// Accepts 1 to 256 bytes with none of the unsafe characters.
bool IsSafeAdapterName(std::string_view name) {
    return !name.empty() && name.size() <= kMaxAdapterNameBytes &&
           name.find_first_of(kUnsafeNameCharacters) == std::string_view::npos;
}

bool IsValidIPv4(std::string_view text) {
    int groups = 0;
    std::size_t position = 0;
    while (true) {
        std::size_t digits = 0;
        unsigned value = 0;
        while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[position] - '0');
            // Returning as soon as a group passes 255 keeps long digit runs from overflowing
            // value.
            if (value > 255) {
                return false;
            }
            ++position;
            ++digits;
        }
        if (digits == 0) {
            return false;
        }
        ++groups;
        if (position == text.size()) {
            return groups == 4;
        }
        // A dot after the fourth group, or any character other than a dot, rejects the text.
        if (text[position] != '.' || groups == 4) {
            return false;
        }
        ++position;
    }
}

// One adapter on DHCP with a known automatic metric of 25 and no servers encodes as "v1", "1", the
// name, ifIndex, "1", "1", "25", "1" and "0", each on its own line.
std::string EncodeDnsBackup(const std::vector<DnsBackupEntry>& entries) {
    std::string text = "v1\n" + std::to_string(entries.size()) + "\n";
    for (const DnsBackupEntry& entry : entries) {
        text += entry.name + "\n";
        text += std::to_string(entry.ifIndex) + "\n";
        text += entry.dhcpEnabled ? "1\n" : "0\n";
        text += entry.metricKnown ? "1\n" : "0\n";
        text += std::to_string(entry.metric) + "\n";
        text += entry.automaticMetric ? "1\n" : "0\n";
        text += std::to_string(entry.servers.size()) + "\n";
        for (const std::string& server : entry.servers) {
            text += server + "\n";
        }
    }
    return text;
}

// Returns true only when at least one entry survives. A malformed entry discards everything read
// so far.
bool DecodeDnsBackup(std::string_view text, std::vector<DnsBackupEntry>& entries) {
    entries.clear();
    BackupReader reader(text);
    if (reader.ReadLine() != "v1") {
        WriteTunnelLog("dns-leak: unknown DNS backup version");
        return false;
    }
    std::optional<std::uint32_t> count = reader.ReadNumber();
    if (!count) {
        return false;
    }
    // Consumes the line end after the count so that the first name starts on the next line.
    reader.SkipRestOfLine();
    // A damaged count never reads past the text: every entry consumes at
    // least one line, and the loop ends with the text.
    for (std::uint32_t i = 0; i < *count && !reader.AtEnd(); ++i) {
        DnsBackupEntry entry;
        if (!ReadEntry(reader, entry)) {
            entries.clear();
            return false;
        }
        // An entry with a blank name line is dropped, even though its numbers and servers were
        // read.
        if (entry.name.empty()) {
            continue;
        }
        if (!IsSafeAdapterName(entry.name)) {
            WriteTunnelLog("dns-leak: rejected unsafe adapter name from DNS backup");
            continue;
        }
        entries.push_back(std::move(entry));
    }
    return !entries.empty();
}

std::string DnsBackupPath() {
    return platform::JoinPath(platform::DataFolder(), "dns_restore.v1");
}

// An empty list deletes any existing file instead of writing one, and counts as success.
bool SaveDnsBackup(const std::vector<DnsBackupEntry>& entries) {
    if (entries.empty()) {
        DeleteDnsBackup();
        return true;
    }
    try {
        const std::string folder = platform::DataFolder();
        // Creates the data folder only when it is missing, before the file is written.
        if (!platform::PathExists(folder)) {
            platform::MakeFolder(folder);
        }
        if (!platform::WriteNewFile(DnsBackupPath(), EncodeDnsBackup(entries))) {
            WriteTunnelLog("dns-leak: failed to open DNS backup for write");
            return false;
        }
    } catch (const std::exception&) {
        WriteTunnelLog("dns-leak: exception persisting DNS backup");
        return false;
    }
    WriteTunnelLog("dns-leak: persisted " + std::to_string(entries.size()) +
                   " adapter DNS backup(s) to disk");
    return true;
}

bool LoadDnsBackup(std::vector<DnsBackupEntry>& entries) {
    entries.clear();
    try {
        const std::string path = DnsBackupPath();
        // A missing or unreadable file gives false with an empty list, the same as a file with no
        // usable entry.
        if (!platform::PathExists(path)) {
            return false;
        }
        std::optional<std::string> text = platform::ReadWholeFile(path);
        if (!text) {
            return false;
        }
        return DecodeDnsBackup(*text, entries);
    } catch (const std::exception&) {
        entries.clear();
        return false;
    }
}

// Removes the file only when it exists, so calling this with no backup does nothing.
void DeleteDnsBackup() {
    const std::string path = DnsBackupPath();
    if (platform::PathExists(path)) {
        platform::RemoveFile(path);
    }
}

}  // namespace tarnvel::dns
