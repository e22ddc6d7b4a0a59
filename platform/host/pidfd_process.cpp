/*
 * Represents a caller process by a Linux pidfd, so state and identity checks are not fooled by pid
 * reuse. OpenCallerProcess opens the pidfd for a pid and wraps it in PidfdProcess, which owns and
 * closes it. Poll checks for exit without blocking. The /proc queries read by pid, then confirm
 * through Poll that the same process still runs before using the value. Errors are reported as
 * errno values through out-parameters.
 */
#include "platform/host/pidfd_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

namespace tarnvel::platform {
namespace host {
namespace {

class PidfdProcess final : public CallerProcess {
  public:
    PidfdProcess(int pidfd, std::uint32_t pid) : pidfd_(pidfd), pid_(pid) {}
    ~PidfdProcess() override { ::close(pidfd_); }
    PidfdProcess(const PidfdProcess&) = delete;
    PidfdProcess& operator=(const PidfdProcess&) = delete;

    // A pidfd turns readable when its process exits.
    State Poll(std::uint32_t& error) const override {
        for (;;) {
            pollfd entry{pidfd_, POLLIN, 0};
            // A timeout of 0 makes this a check, never a wait.
            int ready = ::poll(&entry, 1, 0);
            if (ready == 0) {
                return State::kRunning;
            }
            if (ready > 0) {
                // POLLNVAL means the descriptor itself is not open, so it is reported as an EBADF
                // failure, not as an exit.
                return (entry.revents & POLLNVAL) ? Failed(error, EBADF) : State::kExited;
            }
            if (errno != EINTR) {
                return Failed(error, errno);
            }
        }
    }

    // /proc/<pid> may already name another process once ours is gone, so a
    // value read there counts only when the pidfd still reports ours alive
    // afterwards (a pid is not reused before its process has exited).
    bool QueryImagePath(std::string& path) const override {
        std::array<char, 4096> buffer{};
        ssize_t length = ::readlink(ProcPath("exe").c_str(), buffer.data(), buffer.size());
        // A length that fills the buffer may be truncated, so it is refused, as is a value read
        // after the process exited.
        if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size() || !StillAlive()) {
            return false;
        }
        path.assign(buffer.data(), static_cast<std::size_t>(length));
        return true;
    }

    bool QueryUserSid(std::string& sid) const override {
        std::ifstream status(ProcPath("status"));
        std::string line;
        while (std::getline(status, line)) {
            // Takes the first field of the first Uid line, the real uid. For example,
            // "Uid:\t1000\t1000\t1000\t1000" gives S-1-22-1-1000.
            if (line.rfind("Uid:", 0) == 0) {
                std::istringstream fields(line.substr(4));
                unsigned long uid = 0;
                if (!(fields >> uid) || !StillAlive()) {
                    return false;
                }
                sid = "S-1-22-1-" + std::to_string(uid);
                return true;
            }
        }
        // No Uid line, for instance because the process is gone and the file cannot be read, gives
        // false.
        return false;
    }

    std::unique_ptr<CallerProcess> Duplicate() const override {
        // The copy is a separate close-on-exec descriptor, so each object closes its own.
        int copy = ::fcntl(pidfd_, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) {
            return nullptr;
        }
        return std::make_unique<PidfdProcess>(copy, pid_);
    }

  private:
    static State Failed(std::uint32_t& error, int code) {
        error = static_cast<std::uint32_t>(code);
        return State::kWaitFailed;
    }

    std::string ProcPath(const char* entry) const {
        return "/proc/" + std::to_string(pid_) + "/" + entry;
    }

    bool StillAlive() const {
        std::uint32_t ignored = 0;
        return Poll(ignored) == State::kRunning;
    }

    int pidfd_;
    std::uint32_t pid_;
};

}  // namespace

std::unique_ptr<CallerProcess> MakePidfdProcess(int pidfd, std::uint32_t pid) {
    return std::make_unique<PidfdProcess>(pidfd, pid);
}

}  // namespace host

std::unique_ptr<CallerProcess> OpenCallerProcess(std::uint32_t pid, std::uint32_t& error) {
    // pid 0 is refused with EINVAL before any system call.
    if (pid == 0) {
        error = EINVAL;
        return nullptr;
    }
    // Called through syscall directly. A kernel without pidfd_open fails with ENOSYS, and that
    // errno is passed back through error.
    long pidfd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
    if (pidfd < 0) {
        error = static_cast<std::uint32_t>(errno);
        return nullptr;
    }
    return host::MakePidfdProcess(static_cast<int>(pidfd), pid);
}

}  // namespace tarnvel::platform
