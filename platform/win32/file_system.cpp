/*
 * Win32 file operations on UTF-8 paths, each widened before the call: folder creation, existence,
 * size, delete, move, whole-file read and write, and AppendFile, which keeps one handle open for
 * appended writes. Failures come back as false or empty, without the Win32 error. WriteNewFile and
 * AppendFile::Write share WriteAll, which loops until every byte has gone out. OpenForAppend
 * builds the AppendFile by moving its handle into AppendFile::Handle.
 */
#include "platform/file_system.h"

#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

namespace tarnvel::platform {

using win32::UniqueHandle;
using win32::Widen;

// Keeps the Windows handle type out of the header; AppendFile only holds a pointer to this.
struct AppendFile::Handle {
    UniqueHandle file;
};

AppendFile::AppendFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
AppendFile::AppendFile(AppendFile&&) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&&) noexcept = default;
AppendFile::~AppendFile() = default;

namespace {

bool WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes a DWORD count, so writes go in chunks of at most 1 GiB; 3 GiB takes at
        // least three calls.
        DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        // A successful write of zero bytes counts as failure, otherwise the loop would never
        // advance.
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) {
            return false;
        }
        // A short write is resumed from the first byte not written.
        bytes.remove_prefix(written);
    }
    return true;
}

}  // namespace

bool AppendFile::Write(std::string_view bytes) {
    return WriteAll(handle_->file.get(), bytes);
}

bool MakeFolder(const std::string& path) {
    // Creates one level only: false when the folder exists or its parent is missing.
    return CreateDirectoryW(Widen(path).c_str(), nullptr) != 0;
}

bool PathExists(const std::string& path) {
    // True for folders as well as files.
    return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::uint64_t> FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) {
        return std::nullopt;
    }
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool RemoveFile(const std::string& path) {
    return DeleteFileW(Widen(path).c_str()) != 0;
}

bool MoveFileNoReplace(const std::string& from, const std::string& to) {
    // MoveFileW fails when `to` exists, so an existing target is never replaced.
    return MoveFileW(Widen(from).c_str(), Widen(to).c_str()) != 0;
}

bool WriteNewFile(const std::string& path, std::string_view bytes) {
    // CREATE_ALWAYS truncates an existing file; others may read it while it is written.
    UniqueHandle file(CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return false;
    }
    return WriteAll(file.get(), bytes);
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    UniqueHandle file(CreateFileW(Widen(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return std::nullopt;
    }
    std::string content;
    // Reads 64 KiB at a time until ReadFile reports 0 bytes at end of file; a failing read
    // discards everything read so far.
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
            return std::nullopt;
        }
        if (got == 0) {
            return content;
        }
        content.append(buffer, got);
    }
}

// CreateFileW(FILE_APPEND_DATA, share read/write/delete, OPEN_ALWAYS).
std::optional<AppendFile> OpenForAppend(const std::string& path) {
    // With FILE_APPEND_DATA and no other write right, every write lands at the end of the file,
    // even with other writers; OPEN_ALWAYS creates a missing file.
    UniqueHandle file(CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return std::nullopt;
    }
    auto handle = std::make_unique<AppendFile::Handle>();
    handle->file = std::move(file);
    return AppendFile(std::move(handle));
}

}  // namespace tarnvel::platform
