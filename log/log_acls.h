#pragma once
// Access rights of the log folder and file: everyone may read the log and
// append to it, only SYSTEM and Administrators may change it.

namespace tarnvel {

inline constexpr const char* kLogsFolderSddl = "D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a3;;;BU)";
inline constexpr const char* kLogFileSddl = "D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x120185;;;BU)";

// Applies both DACLs; sets the applied flag once both descriptors converted,
// whatever the apply calls returned (tunnel.log may not exist yet).
void ApplyLogAcls();

// True once ApplyLogAcls has converted both descriptors in this process.
bool LogAclsApplied();

// Forgets that the DACLs were applied, as a rotation does.
void ForgetLogAcls();

}  // namespace tarnvel
