/*
 * Appends a line under the named mutex: folders made, ACLs applied once, an oversized log rotated,
 * then open and write.
 */
#include "log/tunnel_log.h"

#include <ctime>

#include "log/log_acls.h"
#include "log/log_line.h"
#include "log/log_paths.h"
#include "platform/file_system.h"
#include "platform/named_mutex.h"

namespace tarnvel {
namespace {

void RotateWhenOversized() {
    auto size = platform::FileSize(CurrentLogPath());
    // An unreadable size skips rotation; a log of exactly the limit is kept.
    if (!size || *size <= kLogRotationLimit) {
        return;
    }
    (void)platform::RemoveFile(PreviousLogPath());
    (void)platform::MoveFileNoReplace(CurrentLogPath(), PreviousLogPath());
    // The old file is removed first because the move fails on an existing target; the ACLs are
    // then reset and re-applied.
    ForgetLogAcls();
    ApplyLogAcls();
}

void WriteLockedLine(std::string_view text) {
    (void)platform::MakeFolder(LogDataFolder());
    (void)platform::MakeFolder(LogsFolder());
    if (!LogAclsApplied()) {
        ApplyLogAcls();
    }
    RotateWhenOversized();

    auto file = platform::OpenForAppend(CurrentLogPath());
    // One failed open re-applies the ACLs and retries once; a second failure drops the line.
    if (!file) {
        ApplyLogAcls();
        file = platform::OpenForAppend(CurrentLogPath());
        if (!file) {
            return;
        }
    }
    (void)file->Write(FormatLogLine(std::time(nullptr), text));
}

}  // namespace

void WriteTunnelLog(std::string_view text) {
    try {
        platform::NamedMutexLock lock(kLogMutexName);
        WriteLockedLine(text);
    } catch (...) {
        // Logging never fails visibly, not even when memory runs out.
    }
}

}  // namespace tarnvel
