#pragma once
// The saved DNS state of physical adapters and its file, dns_restore.v1, in
// the service's data folder. The file exists exactly while an adapter may be
// neutralised, so that a crashed run can be undone at the next start.
//
// Layout (every line ends in a single line feed, no byte order mark):
//   v1
//   <entry count N>
//   N times: name (UTF-8) / ifIndex / dhcpEnabled 1|0 / metricKnown 1|0 /
//            metric / automaticMetric 1|0 / server count M / M server lines
// The writer writes every saved server and the reader consumes exactly M
// server lines, so both sides agree on any number of servers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvel::dns {

// One physical adapter as found before its DNS was changed.
struct DnsBackupEntry {
    std::string name;  // friendly name, UTF-8 (what netsh takes)
    std::uint32_t ifIndex = 0;
    bool dhcpEnabled = false;
    std::vector<std::string> servers;  // IPv4, adapter order, no "0.0.0.0"
    bool metricKnown = false;
    std::uint32_t metric = 0;
    bool automaticMetric = true;

    friend bool operator==(const DnsBackupEntry&, const DnsBackupEntry&) = default;
};

// 1 to 256 bytes and none of LF, CR, '"', '%', '&', '<', '>', '^', '`', '|'.
// Only safe names are ever put into a command line.
bool IsSafeAdapterName(std::string_view name);

// Exactly four groups of one or more decimal digits separated by single
// dots, each at most 255 (leading zeros allowed).
bool IsValidIPv4(std::string_view text);

// The file's text for `entries`.
std::string EncodeDnsBackup(const std::vector<DnsBackupEntry>& entries);

// Reads the file's text into `entries` under the loader's rules (unsafe and
// empty names dropped, invalid servers skipped). Logs an unknown version and
// rejected names. False, with `entries` empty, when nothing was kept. Never
// throws; a damaged text never yields more entries than it holds.
bool DecodeDnsBackup(std::string_view text, std::vector<DnsBackupEntry>& entries);

// <data folder>/dns_restore.v1
std::string DnsBackupPath();

// Writes the whole file (an empty list deletes it). False, logged, when the
// file cannot be written.
bool SaveDnsBackup(const std::vector<DnsBackupEntry>& entries);

// Reads the file. False when it is missing, unreadable or keeps nothing.
bool LoadDnsBackup(std::vector<DnsBackupEntry>& entries);

// Removes the file when it exists; errors are ignored.
void DeleteDnsBackup();

}  // namespace tarnvel::dns
