/*
 * Sets two machine registry DWORDs to 1 for a tunnel session and puts them back afterwards.
 * ApplyPolicy records each value's previous state in the process-wide PolicyRecord and writes that
 * record to a backup file. It then writes a session marker, and only after that sets the values.
 * RestorePolicy puts the values back from the in-memory record, or else from the file.
 * RecoverOrphanedPolicy works from the file at start-up and, without one, falls back to
 * ForceClearPolicy, which deletes values still at 1 only when the marker exists. Once values are
 * put back, the backup and the marker are deleted together.
 */
#include "dns/name_resolution_policy.h"

#include <charconv>
#include <exception>
#include <optional>

#include "log/tunnel_log.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace tarnvel::dns {
namespace {

using platform::RegistryType;
using platform::RegistryValue;

// Creates the data folder only when it is missing; the MakeFolder result is not checked.
void EnsureDataFolder() {
    const std::string folder = platform::DataFolder();
    if (!platform::PathExists(folder)) {
        platform::MakeFolder(folder);
    }
}

// Opens or creates the key and records the value's previous REG_DWORD (any
// other type counts as absent). False when the key cannot be opened: then
// nothing is recorded and the value is not written.
bool RecordPrevious(const char* key, const char* name, bool& existed, std::uint32_t& previous) {
    if (platform::CreateMachineKey(key) != platform::kRegistryOk) {
        return false;
    }
    RegistryValue value;
    // A failed read or a non-DWORD value leaves existed false and previous unchanged.
    if (platform::ReadMachineValue(key, name, value, 4) == platform::kRegistryOk &&
        value.type == RegistryType::Dword) {
        existed = true;
        previous = value.dword;
    }
    return true;
}

void SetToOne(const char* key, const char* name) {
    RegistryValue one;
    one.type = RegistryType::Dword;
    one.dword = 1;
    (void)platform::WriteMachineValue(key, name, one);
}

void PutBack(const char* key, const char* name, bool existed, std::uint32_t previous) {
    // A key that cannot be opened is left untouched. Otherwise the previous value is written back,
    // or the value is deleted when it was absent.
    if (platform::OpenMachineKey(key) != platform::kRegistryOk) {
        return;
    }
    if (existed) {
        RegistryValue value;
        value.type = RegistryType::Dword;
        value.dword = previous;
        (void)platform::WriteMachineValue(key, name, value);
    } else {
        (void)platform::DeleteMachineValue(key, name);
    }
}

void PutBothBack(const NameResolutionPolicy& record) {
    PutBack(kSmartNameKey, kSmartNameValue, record.smartNameExisted, record.smartNameValue);
    PutBack(kParallelKey, kParallelValue, record.parallelExisted, record.parallelValue);
}

void ClearIfOne(const char* key, const char* name) {
    RegistryValue value;
    // Only a DWORD of exactly 1 is deleted, so a value changed to anything else since the apply
    // stays.
    if (platform::ReadMachineValue(key, name, value, 4) == platform::kRegistryOk &&
        value.type == RegistryType::Dword && value.dword == 1) {
        (void)platform::DeleteMachineValue(key, name);
    }
}

void DeletePolicyFiles() {
    for (const std::string& path : {PolicyBackupPath(), PolicyMarkerPath()}) {
        if (platform::PathExists(path)) {
            platform::RemoveFile(path);
        }
    }
}

// The same characters std::isspace accepts in the C locale, without depending on the locale.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The next whitespace-separated decimal number at `position`; 0 when none
// can be read, and then every later number is 0 too, as a stream in a
// failed state reads them.
std::uint32_t ReadNumber(std::string_view text, std::size_t& position) {
    while (position < text.size() && IsSpace(text[position])) {
        ++position;
    }
    std::uint32_t value = 0;
    // from_chars takes no sign and fails on overflow. A failure moves position to the end, so
    // every later read returns 0. Example: "v1\n1\nx\n" gives existed true, then 0, 0 and 0.
    auto [next, error] = std::from_chars(text.data() + position, text.data() + text.size(), value);
    if (error != std::errc()) {
        position = text.size();
        return 0;
    }
    position = static_cast<std::size_t>(next - text.data());
    return value;
}

}  // namespace

std::string PolicyBackupPath() {
    return platform::JoinPath(platform::DataFolder(), "smhnr_restore.v1");
}

std::string PolicyMarkerPath() {
    return platform::JoinPath(platform::DataFolder(), "smhnr_session_owned.flag");
}

NameResolutionPolicy& PolicyRecord() {
    static NameResolutionPolicy record;
    return record;
}

// Example: smart value existed as 2 and parallel absent gives "v1\n1\n2\n0\n0\n".
std::string EncodePolicyBackup(const NameResolutionPolicy& record) {
    return std::string("v1\n") + (record.smartNameExisted ? "1\n" : "0\n") +
           std::to_string(record.smartNameValue) + "\n" + (record.parallelExisted ? "1\n" : "0\n") +
           std::to_string(record.parallelValue) + "\n";
}

bool DecodePolicyBackup(std::string_view text, NameResolutionPolicy& record) {
    // Reset first, so a false return leaves the default record.
    record = NameResolutionPolicy{};
    const std::size_t lineEnd = text.find('\n');
    // The first line must be exactly "v1", so a trailing CR fails; with no newline the whole text
    // is compared.
    if (text.substr(0, lineEnd) != "v1") {
        return false;
    }
    std::size_t position = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
    record.smartNameExisted = ReadNumber(text, position) != 0;
    record.smartNameValue = ReadNumber(text, position);
    record.parallelExisted = ReadNumber(text, position) != 0;
    record.parallelValue = ReadNumber(text, position);
    // Any text starting with "v1" yields an active record, and missing numbers read as 0, so the
    // value counts as absent.
    record.active = true;
    return true;
}

void SavePolicyBackup() {
    const NameResolutionPolicy& record = PolicyRecord();
    // An inactive record deletes the backup file instead of writing one.
    if (!record.active) {
        if (platform::PathExists(PolicyBackupPath())) {
            platform::RemoveFile(PolicyBackupPath());
        }
        return;
    }
    // Exceptions are swallowed and the WriteNewFile result is ignored, so a failed write goes
    // unreported.
    try {
        EnsureDataFolder();
        (void)platform::WriteNewFile(PolicyBackupPath(), EncodePolicyBackup(record));
    } catch (const std::exception&) {
    }
}

bool LoadPolicyBackup(NameResolutionPolicy& record) {
    record = NameResolutionPolicy{};
    try {
        std::optional<std::string> text = platform::ReadWholeFile(PolicyBackupPath());
        if (!text) {
            return false;
        }
        return DecodePolicyBackup(*text, record);
    } catch (const std::exception&) {
        record = NameResolutionPolicy{};
        return false;
    }
}

void WriteSessionMarker() {
    try {
        EnsureDataFolder();
        (void)platform::WriteNewFile(PolicyMarkerPath(), "1");
    } catch (const std::exception&) {
    }
}

void ApplyPolicy() {
    NameResolutionPolicy& record = PolicyRecord();
    record = NameResolutionPolicy{};
    // Both values are recorded before either is written; a key that cannot be opened is neither
    // recorded nor set.
    const bool smartOpened = RecordPrevious(kSmartNameKey, kSmartNameValue, record.smartNameExisted,
                                            record.smartNameValue);
    const bool parallelOpened =
        RecordPrevious(kParallelKey, kParallelValue, record.parallelExisted, record.parallelValue);
    // The record is active even when neither key opened; restoring it then skips both keys because
    // they cannot be opened.
    record.active = true;
    // Backup and marker go to disk before either value changes, so a crash
    // at any point of the change leaves what the next start needs to undo it.
    SavePolicyBackup();
    WriteSessionMarker();
    if (smartOpened) {
        SetToOne(kSmartNameKey, kSmartNameValue);
    }
    if (parallelOpened) {
        SetToOne(kParallelKey, kParallelValue);
    }
    WriteTunnelLog("dns-guard: SMHNR / parallel DNS disabled for tunnel session");
}

void RestorePolicy() {
    NameResolutionPolicy& record = PolicyRecord();
    // The in-memory record wins, and the file is read only when this process holds no active
    // record.
    if (record.active) {
        PutBothBack(record);
        record = NameResolutionPolicy{};
        DeletePolicyFiles();
        WriteTunnelLog("dns-guard: SMHNR policy restored");
        return;
    }
    NameResolutionPolicy loaded;
    if (LoadPolicyBackup(loaded)) {
        PutBothBack(loaded);
        DeletePolicyFiles();
        WriteTunnelLog("dns-guard: SMHNR policy restored from disk backup");
    }
}

void RecoverOrphanedPolicy() {
    NameResolutionPolicy loaded;
    if (LoadPolicyBackup(loaded)) {
        PutBothBack(loaded);
        DeletePolicyFiles();
        // The in-memory record is reset so a later RestorePolicy does not put the values back a
        // second time.
        PolicyRecord() = NameResolutionPolicy{};
        WriteTunnelLog("dns-guard: recovered orphaned SMHNR from disk backup");
        return;
    }
    ForceClearPolicy();
}

void ForceClearPolicy() {
    const std::string marker = PolicyMarkerPath();
    // Only a file counts; a folder of that name is not the marker.
    if (!platform::PathExists(marker) || !platform::FileSize(marker)) {
        WriteTunnelLog("dns-guard: skip force-clear SMHNR \xE2\x80\x94 no Tarnvel session marker");
        return;
    }
    // Runs only when no backup could be loaded but the marker exists; the marker is removed after
    // both values are cleared.
    ClearIfOne(kSmartNameKey, kSmartNameValue);
    ClearIfOne(kParallelKey, kParallelValue);
    platform::RemoveFile(marker);
    WriteTunnelLog("dns-guard: force-cleared orphaned SMHNR session keys");
}

}  // namespace tarnvel::dns
