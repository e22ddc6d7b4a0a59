// The name resolution policy: apply and restore, and the recovery after a
// crash from the backup, the marker alone, or nothing.

#include <gtest/gtest.h>

#include <optional>

#include "dns/name_resolution_policy.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "tests/dns/dns_fixture.h"

namespace tarnvel::testing {
namespace {

using platform::RegistryType;
using platform::RegistryValue;

// Builds a REG_DWORD value with empty text.
RegistryValue Dword(std::uint32_t value) {
    return RegistryValue{RegistryType::Dword, value, ""};
}

// Returns nullopt on any non-OK status, so a missing value and a failed read look the same to the
// tests.
std::optional<RegistryValue> Read(const char* key, const char* name) {
    RegistryValue value;
    if (platform::ReadMachineValue(key, name, value) != platform::kRegistryOk) {
        return std::nullopt;
    }
    return value;
}

void Put(const char* key, const char* name, const RegistryValue& value) {
    ASSERT_EQ(platform::CreateMachineKey(key), 0u);
    ASSERT_EQ(platform::WriteMachineValue(key, name, value), 0u);
}

// Two absent values are equal; otherwise type, dword and text must all match.
bool Same(const std::optional<RegistryValue>& a, const std::optional<RegistryValue>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || (a->type == b->type && a->dword == b->dword && a->text == b->text);
}

class PolicyTest : public DnsMachineTest {
  protected:
    [[nodiscard]] bool BackupExists() const {
        return platform::PathExists(dns::PolicyBackupPath());
    }
    [[nodiscard]] bool MarkerExists() const {
        return platform::PathExists(dns::PolicyMarkerPath());
    }
};

// Registry state before ApplyPolicy, and the exact backup text ApplyPolicy must then write.
struct RestoreCase {
    const char* label;
    std::optional<RegistryValue> smartBefore;
    std::optional<RegistryValue> parallelBefore;
    const char* backup;
};

class PolicyRestore : public PolicyTest, public ::testing::WithParamInterface<RestoreCase> {};

// ApplyPolicy sets both values to 1 and writes the backup and the marker "1". RestorePolicy puts
// back what existed and deletes both files, and a second call adds no log line.
TEST_P(PolicyRestore, ApplyThenRestorePutsTheMachineBack) {
    const RestoreCase& c = GetParam();
    if (c.smartBefore) {
        Put(dns::kSmartNameKey, dns::kSmartNameValue, *c.smartBefore);
    }
    if (c.parallelBefore) {
        Put(dns::kParallelKey, dns::kParallelValue, *c.parallelBefore);
    }
    dns::ApplyPolicy();
    EXPECT_TRUE(Same(Read(dns::kSmartNameKey, dns::kSmartNameValue), Dword(1)));
    EXPECT_TRUE(Same(Read(dns::kParallelKey, dns::kParallelValue), Dword(1)));
    EXPECT_EQ(ReadFileOrEmpty(dns::PolicyBackupPath()), c.backup);
    EXPECT_EQ(ReadFileOrEmpty(dns::PolicyMarkerPath()), "1");
    EXPECT_NE(Log().find("dns-guard: SMHNR / parallel DNS disabled for tunnel session"),
              std::string::npos);

    dns::RestorePolicy();
    // A string value is not a REG_DWORD the policy could have kept, so it
    // counts as absent and the value is deleted.
    const bool smartWasDword = c.smartBefore && c.smartBefore->type == RegistryType::Dword;
    EXPECT_TRUE(Same(Read(dns::kSmartNameKey, dns::kSmartNameValue),
                     smartWasDword ? c.smartBefore : std::nullopt));
    EXPECT_TRUE(Same(Read(dns::kParallelKey, dns::kParallelValue), c.parallelBefore));
    EXPECT_FALSE(BackupExists());
    EXPECT_FALSE(MarkerExists());
    EXPECT_NE(Log().find("dns-guard: SMHNR policy restored\r\n"), std::string::npos);
    dns::RestorePolicy();  // nothing left to do
    EXPECT_EQ(CountOf(Log(), "SMHNR policy restored"), 1u);
}

// After the v1 header, the backup lines are: smart existed, smart value, parallel existed,
// parallel value. previous_dword_zero thus saves 1, 0, 1, 7, and a prior string value is saved as
// absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, PolicyRestore,
    ::testing::Values(RestoreCase{"neither_value", std::nullopt, std::nullopt, "v1\n0\n0\n0\n0\n"},
                      RestoreCase{"previous_dword_zero", Dword(0), Dword(7), "v1\n1\n0\n1\n7\n"},
                      RestoreCase{"previous_string", RegistryValue{RegistryType::String, 0, "1"},
                                  std::nullopt, "v1\n0\n0\n0\n0\n"}),
    [](const auto& test) { return std::string(test.param.label); });

// Clearing PolicyRecord stands for a new process, so RestorePolicy falls back to the backup file.
// It puts back 0 and leaves the parallel value absent, since it never existed.
TEST_F(PolicyTest, RestoreFromDiskWhenTheRecordIsGone) {
    Put(dns::kSmartNameKey, dns::kSmartNameValue, Dword(0));
    dns::ApplyPolicy();
    dns::PolicyRecord() = dns::NameResolutionPolicy{};  // a new process
    dns::RestorePolicy();
    EXPECT_TRUE(Same(Read(dns::kSmartNameKey, dns::kSmartNameValue), Dword(0)));
    EXPECT_FALSE(Read(dns::kParallelKey, dns::kParallelValue).has_value());
    EXPECT_NE(Log().find("dns-guard: SMHNR policy restored from disk backup"), std::string::npos);
    EXPECT_FALSE(BackupExists());
    EXPECT_FALSE(MarkerExists());
}

// Each round seeds values 1 and 2, writes that case's files and runs recovery. A v1 backup
// restores its values; a marker alone or with a v2 backup deletes both values; with no marker
// nothing changes. No marker is left afterwards in any case.
TEST_F(PolicyTest, RecoveryAfterACrash) {
    struct Case {
        const char* label;
        const char* backup;  // nullptr: no backup file
        bool marker;
        std::optional<RegistryValue> smartAfter;
        std::optional<RegistryValue> parallelAfter;
        const char* line;
    };
    // Found after the crash: DisableSmartNameResolution 1, DisableParallelAandAAAA 2.
    const Case cases[] = {
        {"backup_and_marker", "v1\n1\n0\n0\n0\n", true, Dword(0), std::nullopt,
         "dns-guard: recovered orphaned SMHNR from disk backup"},
        {"marker_only", nullptr, true, std::nullopt, Dword(2),
         "dns-guard: force-cleared orphaned SMHNR session keys"},
        {"backup_v2_and_marker", "v2\n1\n0\n0\n0\n", true, std::nullopt, Dword(2),
         "dns-guard: force-cleared orphaned SMHNR session keys"},
        {"neither", nullptr, false, Dword(1), Dword(2),
         "dns-guard: skip force-clear SMHNR \xE2\x80\x94 no Tarnvel session marker"},
    };
    for (const Case& c : cases) {
        Put(dns::kSmartNameKey, dns::kSmartNameValue, Dword(1));
        Put(dns::kParallelKey, dns::kParallelValue, Dword(2));
        platform::MakeFolder(platform::DataFolder());
        if (c.backup != nullptr) {
            ASSERT_TRUE(platform::WriteNewFile(dns::PolicyBackupPath(), c.backup));
        }
        if (c.marker) {
            ASSERT_TRUE(platform::WriteNewFile(dns::PolicyMarkerPath(), "1"));
        }
        // Counted before and after, because the log accumulates across rounds.
        const std::size_t linesBefore = CountOf(Log(), c.line);
        dns::RecoverOrphanedPolicy();
        EXPECT_TRUE(Same(Read(dns::kSmartNameKey, dns::kSmartNameValue), c.smartAfter)) << c.label;
        EXPECT_TRUE(Same(Read(dns::kParallelKey, dns::kParallelValue), c.parallelAfter)) << c.label;
        EXPECT_EQ(CountOf(Log(), c.line), linesBefore + 1) << c.label;
        EXPECT_FALSE(MarkerExists()) << c.label;
        // Removed so the next round starts without a backup file.
        platform::RemoveFile(dns::PolicyBackupPath());
    }
}

// Only a file counts as the marker: a folder at that path leaves the value alone and the
// force-clear is skipped.
TEST_F(PolicyTest, AFolderNamedLikeTheMarkerIsNoMarker) {
    Put(dns::kSmartNameKey, dns::kSmartNameValue, Dword(1));
    platform::MakeFolder(platform::DataFolder());
    ASSERT_TRUE(platform::MakeFolder(dns::PolicyMarkerPath()));
    dns::RecoverOrphanedPolicy();
    EXPECT_TRUE(Same(Read(dns::kSmartNameKey, dns::kSmartNameValue), Dword(1)));
    EXPECT_NE(Log().find("skip force-clear SMHNR"), std::string::npos);
}

// Missing trailing numbers decode as zero. A CRLF after the version is rejected, and the failed
// decode also clears active left over from the earlier call.
TEST(PolicyText, MissingNumbersReadAsZero) {
    dns::NameResolutionPolicy record;
    ASSERT_TRUE(dns::DecodePolicyBackup("v1\n1\n5\n", record));
    EXPECT_TRUE(record.active);
    EXPECT_TRUE(record.smartNameExisted);
    EXPECT_EQ(record.smartNameValue, 5u);
    EXPECT_FALSE(record.parallelExisted);
    EXPECT_EQ(record.parallelValue, 0u);
    EXPECT_FALSE(dns::DecodePolicyBackup("v1\r\n1\n5\n1\n1\n", record));
    EXPECT_FALSE(record.active);
}

}  // namespace
}  // namespace tarnvel::testing
