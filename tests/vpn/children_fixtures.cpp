#include "tests/vpn/children_fixtures.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "log/log_paths.h"
#include "tests/support/temp_machine.h"

namespace tarnvel::testing {

StderrCapture::StderrCapture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "d-stderr-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    path_ = pattern;
    // Flushing before fd 2 is swapped keeps earlier buffered text out of the capture; saved_ holds
    // the original stream so the destructor can restore it.
    std::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(fd, 2);
    ::close(fd);
}

StderrCapture::~StderrCapture() {
    // Flushing before the restore makes pending output land in the file, which is then deleted.
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    std::filesystem::remove(path_);
}

std::string StderrCapture::Text() const {
    // Flushing first means output written before this call is in the file when it is read.
    std::fflush(stderr);
    return ReadFileOrEmpty(path_);
}

std::string TunnelLogText() {
    return ReadFileOrEmpty(CurrentLogPath());
}

void WriteScript(const std::string& path, const std::string& body) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The ofstream temporary is closed at the end of this statement, so the script is complete
    // before chmod makes it executable.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last check after the deadline counts a condition that became true during the final
    // sleep.
    return condition();
}

std::string StandinPath(const std::string& name) {
    return std::string(TARNVEL_BIN_DIR) + "/../standins/" + name;
}

LocalHttpServer::LocalHttpServer(std::string answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 lets the system choose a free port; getsockname reads back which one it
    // chose.
    socklen_t length = sizeof(address);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener_, 16);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
        while (!stop_) {
            pollfd entry{listener_, POLLIN, 0};
            // The 50 ms poll timeout lets the loop see stop_ soon after it is set, so the
            // destructor's join does not hang on a blocked accept.
            if (::poll(&entry, 1, 50) != 1) {
                continue;
            }
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            ++connections_;
            char request[2048];
            pollfd in{client, POLLIN, 0};
            // The request is awaited for up to 2 s and its content ignored; the reply is sent
            // either way, and MSG_NOSIGNAL keeps a peer that already hung up from raising SIGPIPE.
            if (::poll(&in, 1, 2000) == 1) {
                (void)::recv(client, request, sizeof(request), 0);
            }
            (void)::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    });
}

LocalHttpServer::~LocalHttpServer() {
    // stop_ is set before join so the thread leaves its loop; the listener is closed only once the
    // thread no longer polls it.
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

std::string LocalHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace tarnvel::testing
