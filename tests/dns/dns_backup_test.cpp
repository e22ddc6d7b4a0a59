// The adapter backup file: its text form, the name and address rules, and
// damaged files.

#include <gtest/gtest.h>

#include <filesystem>

#include "dns/dns_backup.h"
#include "platform/file_system.h"
#include "tests/dns/dns_fixture.h"

namespace tarnvel::testing {
namespace {

using dns::DnsBackupEntry;

// Fixed fields (ifIndex 12, metric 35, known and automatic) let each test vary only the name, the
// servers and the DHCP flag.
DnsBackupEntry Entry(std::string name, std::vector<std::string> servers, bool dhcp = false) {
    DnsBackupEntry entry;
    entry.name = std::move(name);
    entry.ifIndex = 12;
    entry.dhcpEnabled = dhcp;
    entry.servers = std::move(servers);
    entry.metricKnown = true;
    entry.metric = 35;
    entry.automaticMetric = true;
    return entry;
}

std::vector<std::string> Servers(int count) {
    std::vector<std::string> servers;
    for (int i = 1; i <= count; ++i) {
        servers.push_back("10.0.0." + std::to_string(i));
    }
    return servers;
}

TEST(DnsBackupText, LayoutIsOneValuePerLine) {
    DnsBackupEntry entry = Entry("Wi-Fi", {"192.168.1.1", "192.168.1.2"});
    entry.metricKnown = false;
    entry.metric = 0;
    // The expected text reads: version, entry count, then for each entry the name, ifIndex 12,
    // DHCP 0, metric-known 0, metric 0, automatic 1, server count 2 and the two servers.
    EXPECT_EQ(dns::EncodeDnsBackup({entry}),
              "v1\n1\nWi-Fi\n12\n0\n0\n0\n1\n2\n192.168.1.1\n192.168.1.2\n");
}

struct RoundTripCase {
    const char* label;
    std::vector<DnsBackupEntry> entries;
};

class DnsBackupRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Comparing whole vectors requires every field, flags and metric included, to survive encoding and
// then decoding.
TEST_P(DnsBackupRoundTrip, ReadsBackWhatWasWritten) {
    std::vector<DnsBackupEntry> read;
    ASSERT_TRUE(dns::DecodeDnsBackup(dns::EncodeDnsBackup(GetParam().entries), read));
    EXPECT_EQ(read, GetParam().entries);
}

// The cases cover DHCP with no servers, spaces, backslashes and multi-byte UTF-8 names, and each
// must pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, DnsBackupRoundTrip,
    ::testing::Values(
        RoundTripCase{"dhcp_no_servers", {Entry("Wi-Fi", {}, true)}},
        RoundTripCase{"static_pair", {Entry("Ethernet", {"192.168.1.1", "192.168.1.2"})}},
        // More than eight servers: the entry after it must still line up.
        RoundTripCase{"twelve_servers", {Entry("Big", Servers(12)), Entry("Next", {"1.1.1.1"})}},
        RoundTripCase{"non_ascii_name", {Entry("Ethernet B\xC3\xBCro \xE2\x80\x93 2", {})}},
        RoundTripCase{"name_with_spaces_and_backslash", {Entry("Lab \\ net\\", {"8.8.8.8"})}}),
    [](const auto& test) { return std::string(test.param.label); });

TEST(DnsBackupText, OldFileWithManyServersStillReads) {
    // What the writer always produced for an adapter with nine servers.
    std::string text = "v1\n2\nA\n3\n0\n1\n10\n0\n9\n";
    for (int i = 1; i <= 9; ++i) {
        text += "10.0.0." + std::to_string(i) + "\n";
    }
    // Entry B has ifIndex 4, DHCP 1, an unknown metric, metric 0, automatic 1 and no servers. It
    // decodes correctly only if all nine servers of A were consumed.
    text += "B\n4\n1\n0\n0\n1\n0\n";
    std::vector<DnsBackupEntry> read;
    ASSERT_TRUE(dns::DecodeDnsBackup(text, read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].servers.size(), 9u);
    EXPECT_EQ(read[1].name, "B");
    EXPECT_TRUE(read[1].dhcpEnabled);
}

TEST(DnsBackupText, DamagedTextsKeepOnlyWhatIsSound) {
    struct Case {
        const char* label;
        std::string text;
        std::size_t kept;
    };
    // A declared entry count larger than what follows keeps the complete entries. An entry with
    // fewer servers than declared is still kept with the servers present.
    const Case cases[] = {
        {"version_v2", "v2\n1\nWi-Fi\n12\n1\n1\n35\n1\n0\n", 0},
        {"version_with_cr", "v1\r\n1\nWi-Fi\n12\n1\n1\n35\n1\n0\n", 0},
        {"empty", "", 0},
        {"no_count", "v1\n", 0},
        {"count_not_a_number", "v1\nmany\n", 0},
        {"truncated_fields", "v1\n1\nWi-Fi\n12\n1\n", 0},
        {"truncated_servers", "v1\n1\nWi-Fi\n12\n0\n1\n35\n1\n3\n192.168.1.1\n", 1},
        {"huge_entry_count", "v1\n4294967295\nWi-Fi\n12\n1\n1\n35\n1\n0\n", 1},
        {"count_overflows", "v1\n99999999999999999999\nWi-Fi\n", 0},
        {"huge_server_count", "v1\n1\nWi-Fi\n12\n0\n1\n35\n1\n4294967295\n1.2.3.4\n", 1},
        {"metacharacter_name", "v1\n1\nWi-Fi\" & calc & \"\n12\n1\n1\n35\n1\n0\n", 0},
        {"empty_name_dropped", "v1\n2\n\n1\n1\n1\n1\n1\n0\nLAN\n2\n1\n1\n1\n1\n0\n", 1},
        {"bad_servers_skipped", "v1\n1\nLAN\n2\n0\n1\n1\n1\n3\n1.2.3\n& del\n8.8.8.8\n", 1},
    };
    for (const Case& c : cases) {
        std::vector<DnsBackupEntry> read;
        const bool loaded = dns::DecodeDnsBackup(c.text, read);
        EXPECT_EQ(read.size(), c.kept) << c.label;
        // Decoding reports success exactly when at least one entry survives.
        EXPECT_EQ(loaded, c.kept > 0) << c.label;
        // Kept entries must pass the same name and address rules, so a bad server string is
        // dropped from its entry rather than failing the whole entry.
        for (const DnsBackupEntry& entry : read) {
            EXPECT_TRUE(dns::IsSafeAdapterName(entry.name)) << c.label;
            for (const std::string& server : entry.servers) {
                EXPECT_TRUE(dns::IsValidIPv4(server)) << c.label;
            }
        }
    }
}

TEST(DnsBackupRules, UnsafeNames) {
    // A line break would split one value over two lines of the file; the other characters are
    // quote and command-line metacharacters.
    for (char c : std::string("\n\r\"%&<>^`|")) {
        EXPECT_FALSE(dns::IsSafeAdapterName(std::string("Wi") + c + "Fi")) << int(c);
    }
    EXPECT_FALSE(dns::IsSafeAdapterName(""));
    // The length limit is 256 characters of the string, so 256 passes and 257 fails.
    EXPECT_FALSE(dns::IsSafeAdapterName(std::string(257, 'a')));
    EXPECT_TRUE(dns::IsSafeAdapterName(std::string(256, 'a')));
    EXPECT_TRUE(dns::IsSafeAdapterName("Ethernet 2 (Realtek) \xC3\xA9t\xC3\xA9"));
}

TEST(DnsBackupRules, Ipv4Strings) {
    // Leading zeros are accepted, so each part is judged by its value (0 to 255) and not by its
    // digit count.
    for (const char* valid :
         {"0.0.0.0", "255.255.255.255", "192.168.001.001", "9.9.9.9", "0000.1.1.1"}) {
        EXPECT_TRUE(dns::IsValidIPv4(valid)) << valid;
    }
    // Surrounding whitespace, a carriage return, an empty part, a sign or any non-digit makes the
    // string fail.
    for (const char* invalid :
         {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", ".1.2.3", "1.2.3.", "1.2.3.4 ",
          " 1.2.3.4", "1.2.3.a", "1.2.3.4\r", "::1", "dns.google", "1.2.3.4&calc", "-1.2.3.4"}) {
        EXPECT_FALSE(dns::IsValidIPv4(invalid)) << invalid;
    }
}

class DnsBackupFile : public ::testing::Test {
  protected:
    // root_ holds the temporary machine folder that DnsBackupPath and the log file resolve under.
    TempMachine root_;
};

TEST_F(DnsBackupFile, SaveLoadDelete) {
    std::vector<DnsBackupEntry> entries = {Entry("Wi-Fi", {}, true), Entry("LAN", Servers(2))};
    ASSERT_TRUE(dns::SaveDnsBackup(entries));
    EXPECT_EQ(ReadFileOrEmpty(dns::DnsBackupPath()), dns::EncodeDnsBackup(entries));
    // Starting with a stale entry shows that loading replaces the vector rather than appending to
    // it.
    std::vector<DnsBackupEntry> read = {Entry("stale", {})};
    ASSERT_TRUE(dns::LoadDnsBackup(read));
    EXPECT_EQ(read, entries);

    ASSERT_TRUE(dns::SaveDnsBackup({}));  // an empty list deletes the file
    EXPECT_FALSE(platform::PathExists(dns::DnsBackupPath()));
    // A failed load also leaves the vector empty.
    EXPECT_FALSE(dns::LoadDnsBackup(read));
    EXPECT_TRUE(read.empty());
    dns::DeleteDnsBackup();  // nothing to delete is fine
}

TEST_F(DnsBackupFile, UnknownVersionIsLoggedAndLeftInPlace) {
    // The file is written directly, not through SaveDnsBackup, so its folder has to be created
    // here first.
    std::filesystem::create_directories(root_.Path("ProgramData/Tarnvel"));
    ASSERT_TRUE(platform::WriteNewFile(dns::DnsBackupPath(), "v2\n0\n"));
    std::vector<DnsBackupEntry> read;
    EXPECT_FALSE(dns::LoadDnsBackup(read));
    EXPECT_TRUE(platform::PathExists(dns::DnsBackupPath()));
    EXPECT_NE(ReadFileOrEmpty(root_.Path("ProgramData/Tarnvel/logs/tunnel.log"))
                  .find("dns-leak: unknown DNS backup version"),
              std::string::npos);
}

}  // namespace
}  // namespace tarnvel::testing
