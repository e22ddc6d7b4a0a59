#pragma once
// Who may command the service: only processes whose executable lies in the
// service's own install folder. The caller is checked when it connects and
// again once its command code has arrived.

#include <memory>
#include <string>
#include <string_view>

#include "platform/caller_process.h"
#include "platform/pipe_stream.h"

namespace tarnvel::ipc {

// One connection's caller; the process stays open for the whole connection.
struct CallerInfo {
    std::unique_ptr<platform::CallerProcess> process;  // null when not verified
    std::string userSid;                               // empty when unreadable
};

// Identifies the client of `pipe` and checks its image folder. On true the
// process in `caller` is open. Every rejection is logged once.
bool VerifyPipeCaller(platform::PipeStream& pipe, CallerInfo& caller);

// The check after the command code: the caller is still running and its image
// still lies in the install folder.
bool RecheckPipeCaller(const CallerInfo& caller);

// The folder of the service executable, computed anew on every call; empty
// when it cannot be determined.
std::string GetInstallDirectory();

// True when the folder of `imagePath` is `installDirectory` itself, compared
// case-insensitively; subfolders and look-alike prefixes are refused.
bool IsInFolder(std::string_view imagePath, std::string_view installDirectory);

// IsInFolder against GetInstallDirectory().
bool IsInInstallDirectory(std::string_view imagePath);

}  // namespace tarnvel::ipc
