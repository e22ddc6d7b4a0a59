#pragma once
// An open reference to a process that talks to the service: a process handle
// with SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION on Windows, a pidfd on
// the host. It keeps naming the same process even after the process has
// exited and its id was given to another one.

#include <cstdint>
#include <memory>
#include <string>

namespace tarnvel::platform {

class CallerProcess {
  public:
    enum class State { kRunning, kExited, kWaitFailed };

    virtual ~CallerProcess() = default;

    // WaitForSingleObject(handle, 0). On kWaitFailed `error` holds the
    // system's error code.
    virtual State Poll(std::uint32_t& error) const = 0;

    // QueryFullProcessImageNameW (Win32 path form) / the target of
    // /proc/<pid>/exe. False when it cannot be read or the process has gone.
    virtual bool QueryImagePath(std::string& path) const = 0;

    // The token user's SID in string form ("S-1-5-21-..."); the host reports
    // the uid as the Unix-user SID "S-1-22-1-<uid>". False when unavailable.
    virtual bool QueryUserSid(std::string& sid) const = 0;

    // DuplicateHandle into this process with the same access, not
    // inheritable. Null when it fails.
    virtual std::unique_ptr<CallerProcess> Duplicate() const = 0;
};

// OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid) /
// pidfd_open. Null with `error` set when the process cannot be opened.
std::unique_ptr<CallerProcess> OpenCallerProcess(std::uint32_t pid, std::uint32_t& error);

}  // namespace tarnvel::platform
