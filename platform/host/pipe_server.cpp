// The host's service pipe: a Unix domain socket at a fixed path below the
// emulated machine's root. The name belongs to whoever holds an flock() on
// "<socket>.lock", so a second server sees the name taken (the equivalent of
// FILE_FLAG_FIRST_PIPE_INSTANCE failing with ERROR_ACCESS_DENIED) while a
// socket file left by a dead process is simply replaced. The listening
// socket lives as long as the listener; each instance accepts one client.
#include "platform/pipe_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/host/pipe_endpoint.h"
#include "platform/host/socket_stream.h"
#include "platform/security.h"

namespace tarnvel::platform {
namespace {

// The pipe's SDDL: SYSTEM all access, Built-in and Authenticated Users read
// and write. On a socket file that is mode 0666.
constexpr const char* kPipeSddl = "O:SYG:SYD:(A;;GA;;;SY)(A;;0x12019f;;;BU)(A;;0x12019f;;;AU)";

bool FillAddress(const std::string& path, sockaddr_un& address) {
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// True when something listens on `path` (another server that did not take
// the lock); a refused connect means a stale file.
bool LiveListenerAt(const sockaddr_un& address) {
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) {
        return false;
    }
    int result = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    int error = errno;
    ::close(probe);
    return result == 0 || error == EAGAIN;
}

class HostPipeInstance final : public PipeInstance {
  public:
    explicit HostPipeInstance(int listenFd) : listenFd_(listenFd) {}

    Wait WaitForClient(std::uint32_t sliceMs) override {
        pollfd entry{listenFd_, POLLIN, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(sliceMs));
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            return Wait::kPending;
        }
        if (ready < 0) {
            return Wait::kFailed;
        }
        client_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client_ >= 0) {
            return Wait::kConnected;
        }
        // The client left before it was accepted.
        return (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) ? Wait::kPending
                                                                            : Wait::kFailed;
    }

    void CancelWait() override {}

    std::unique_ptr<PipeStream> TakeClient() override {
        if (client_ < 0) {
            return nullptr;
        }
        return host::MakeSocketStream(std::exchange(client_, -1));
    }

    ~HostPipeInstance() override {
        if (client_ >= 0) {
            ::close(client_);
        }
    }
    HostPipeInstance(const HostPipeInstance&) = delete;
    HostPipeInstance& operator=(const HostPipeInstance&) = delete;

  private:
    int listenFd_;
    int client_ = -1;
};

class HostPipeListener final : public PipeListener {
  public:
    HostPipeListener() : path_(host::ServicePipeSocketPath()) {}
    ~HostPipeListener() override { ReleaseName(); }
    HostPipeListener(const HostPipeListener&) = delete;
    HostPipeListener& operator=(const HostPipeListener&) = delete;

    std::unique_ptr<PipeInstance> CreateInstance(std::uint32_t& error) override {
        if (listenFd_ < 0 && !TakeName(error)) {
            ReleaseName();
            return nullptr;
        }
        return std::make_unique<HostPipeInstance>(listenFd_);
    }

  private:
    bool TakeName(std::uint32_t& error) {
        sockaddr_un address{};
        if (!FillAddress(path_, address)) {
            error = ENAMETOOLONG;
            return false;
        }
        lockFd_ = ::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd_ < 0) {
            error = static_cast<std::uint32_t>(errno);
            return false;
        }
        if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
            error = errno == EWOULDBLOCK ? kPipeNameSquatted : static_cast<std::uint32_t>(errno);
            return false;
        }
        if (LiveListenerAt(address)) {
            error = kPipeNameSquatted;
            return false;
        }
        ::unlink(path_.c_str());
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            error = static_cast<std::uint32_t>(errno);
            return false;
        }
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 16) != 0) {
            error = static_cast<std::uint32_t>(errno);
            ::close(fd);
            return false;
        }
        listenFd_ = fd;
        ownsSocketFile_ = true;
        if (auto descriptor = ConvertSddl(kPipeSddl)) {
            ApplyDaclToPath(*descriptor, path_);
        }
        return true;
    }

    void ReleaseName() {
        if (listenFd_ >= 0) {
            ::close(listenFd_);
            listenFd_ = -1;
        }
        if (ownsSocketFile_) {
            ::unlink(path_.c_str());
            ownsSocketFile_ = false;
        }
        if (lockFd_ >= 0) {
            ::close(lockFd_);
            lockFd_ = -1;
        }
    }

    std::string path_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    bool ownsSocketFile_ = false;
};

}  // namespace

std::unique_ptr<PipeListener> OpenServicePipeListener() {
    return std::make_unique<HostPipeListener>();
}

}  // namespace tarnvel::platform
