/*
 * Converts both SDDL strings and applies them, remembering it in a process-wide atomic flag.
 */
#include "log/log_acls.h"

#include <atomic>

#include "log/log_paths.h"
#include "platform/security.h"

namespace tarnvel {
namespace {

std::atomic<bool> g_aclsApplied{false};

}  // namespace

void ApplyLogAcls() {
    auto fileDescriptor = platform::ConvertSddl(kLogFileSddl);
    // A failed conversion leaves the flag clear, so the next log write tries again.
    if (!fileDescriptor) {
        return;
    }
    auto folderDescriptor = platform::ConvertSddl(kLogsFolderSddl);
    if (!folderDescriptor) {
        return;
    }
    (void)platform::ApplyDaclToPath(*folderDescriptor, LogsFolder());
    (void)platform::ApplyDaclToPath(*fileDescriptor, CurrentLogPath());
    g_aclsApplied.store(true);
}

bool LogAclsApplied() {
    return g_aclsApplied.load();
}

void ForgetLogAcls() {
    g_aclsApplied.store(false);
}

}  // namespace tarnvel
