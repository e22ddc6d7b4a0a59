/*
 * Provides the platform's file helpers on POSIX. Most functions open, use and close a descriptor
 * within one call. AppendFile is the exception: it owns its descriptor through Handle until it is
 * destroyed. AppendFile::Write and WriteNewFile share WriteAll, which loops until every byte is
 * written. Failures come back as false or an empty optional.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarnvel::platform {

// fd stays -1 until OpenForAppend fills it; the destructor closes only a valid descriptor.
struct AppendFile::Handle {
    int fd = -1;
    ~Handle() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

AppendFile::AppendFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
AppendFile::AppendFile(AppendFile&&) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&&) noexcept = default;
AppendFile::~AppendFile() = default;

namespace {

// write may accept fewer bytes than asked, so the rest is resent. A zero return counts as failure
// rather than looping forever.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace

// Only valid on an AppendFile made by OpenForAppend and not moved from, since handle_ is
// dereferenced unchecked.
bool AppendFile::Write(std::string_view bytes) {
    return WriteAll(handle_->fd, bytes);
}

bool MakeFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0755) == 0;
}

bool PathExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::uint64_t> FileSize(const std::string& path) {
    struct stat info {};
    // Folders, devices and other non-regular files give nullopt, not a size.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

bool RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool MoveFileNoReplace(const std::string& from, const std::string& to) {
    // link() refuses an existing target, like MoveFileW without
    // MOVEFILE_REPLACE_EXISTING.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    // If the source name cannot be removed, the new link is dropped so only the original name
    // remains.
    if (::unlink(from.c_str()) != 0) {
        ::unlink(to.c_str());
        return false;
    }
    return true;
}

bool WriteNewFile(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool ok = WriteAll(fd, bytes);
    // The close result counts too, since write errors can surface at close; both must succeed.
    return (::close(fd) == 0) && ok;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string content;
    // Reads in 64 KiB pieces until read returns 0 at end of file.
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        content.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return content;
}

std::optional<AppendFile> OpenForAppend(const std::string& path) {
    // O_APPEND places every write at the current end of the file, even with other writers.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return std::nullopt;
    }
    auto handle = std::make_unique<AppendFile::Handle>();
    handle->fd = fd;
    return AppendFile(std::move(handle));
}

}  // namespace tarnvel::platform
