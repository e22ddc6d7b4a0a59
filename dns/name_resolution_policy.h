#pragma once
// The name resolution policy of a tunnel session: two registry values that
// stop Windows' DNS client from asking several interfaces at once and from
// asking A and AAAA in parallel. What was there before is kept in memory and
// in smhnr_restore.v1; smhnr_session_owned.flag marks values this service
// set, so they can be cleared even when the backup is lost.
//
// smhnr_restore.v1 (each line ends in a line feed):
//   v1 / smartNameExisted 1|0 / smartNameValue / parallelExisted 1|0 / parallelValue

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnvel::dns {

inline constexpr const char* kSmartNameKey = "SOFTWARE\\Policies\\Microsoft\\Windows NT\\DNSClient";
inline constexpr const char* kSmartNameValue = "DisableSmartNameResolution";
inline constexpr const char* kParallelKey =
    "SYSTEM\\CurrentControlSet\\Services\\Dnscache\\Parameters";
inline constexpr const char* kParallelValue = "DisableParallelAandAAAA";

struct NameResolutionPolicy {
    bool active = false;  // this process set the values and has not restored them
    bool smartNameExisted = false;
    std::uint32_t smartNameValue = 0;
    bool parallelExisted = false;
    std::uint32_t parallelValue = 0;

    friend bool operator==(const NameResolutionPolicy&, const NameResolutionPolicy&) = default;
};

// <data folder>/smhnr_restore.v1 and <data folder>/smhnr_session_owned.flag
std::string PolicyBackupPath();
std::string PolicyMarkerPath();

// The process-wide record.
NameResolutionPolicy& PolicyRecord();

// Records the previous values, sets both to 1, writes the backup and marker.
void ApplyPolicy();

// Puts the previous values back from memory, else from the backup file.
void RestorePolicy();

// At service start: restores from the backup file, else force-clears values
// the marker says this service set.
void RecoverOrphanedPolicy();

// The file forms of the record.
std::string EncodePolicyBackup(const NameResolutionPolicy& record);
bool DecodePolicyBackup(std::string_view text, NameResolutionPolicy& record);

void SavePolicyBackup();
bool LoadPolicyBackup(NameResolutionPolicy& record);
void WriteSessionMarker();

// Deletes the values that still read 1 as a REG_DWORD when the marker exists.
void ForceClearPolicy();

}  // namespace tarnvel::dns
