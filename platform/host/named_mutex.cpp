#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/host/machine_root.h"

namespace tarnvel::platform {

// flock() locks belong to the open file description, so every lock opens the
// file anew: threads of one process exclude each other just as processes do.
struct NamedMutexLock::State {
    int fd = -1;
};

namespace {

std::string LockFileName(std::string_view name) {
    std::string file;
    for (char c : name) {
        file += (c == '\\' || c == '/') ? '_' : c;
    }
    return host::MachinePath("BaseNamedObjects/" + file + ".lock");
}

}  // namespace

NamedMutexLock::NamedMutexLock(std::string_view name) {
    int fd = ::open(LockFileName(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return;
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return;
    }
    state_ = std::make_unique<State>();
    state_->fd = fd;
}

NamedMutexLock::~NamedMutexLock() {
    if (state_) {
        ::flock(state_->fd, LOCK_UN);
        ::close(state_->fd);
    }
}

}  // namespace tarnvel::platform
