#pragma once
// Files and folders. Paths are narrow UTF-8 strings in the platform's native
// form (the win32 backend widens them at the API boundary).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnvel::platform {

// CreateDirectoryW / mkdir. False when it failed, also when it already exists.
bool MakeFolder(const std::string& path);

// GetFileAttributesW / stat: true when anything exists at the path.
bool PathExists(const std::string& path);

// GetFileAttributesExW / stat: size of a regular file, empty when unreadable.
std::optional<std::uint64_t> FileSize(const std::string& path);

// DeleteFileW / unlink.
bool RemoveFile(const std::string& path);

// MoveFileW semantics: fails when `to` already exists.
bool MoveFileNoReplace(const std::string& from, const std::string& to);

// Creates or truncates `path` and writes `bytes` (CreateFileW CREATE_ALWAYS).
bool WriteNewFile(const std::string& path, std::string_view bytes);

// Reads a whole file; empty when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& path);

// A file opened for appending that denies no sharing to other readers,
// writers or deleters. Closed on destruction.
class AppendFile {
  public:
    struct Handle;
    explicit AppendFile(std::unique_ptr<Handle> handle);
    AppendFile(AppendFile&&) noexcept;
    AppendFile& operator=(AppendFile&&) noexcept;
    ~AppendFile();

    // Writes every byte or reports false.
    bool Write(std::string_view bytes);

  private:
    std::unique_ptr<Handle> handle_;
};

// Opens (creating when missing) `path` for appending.
std::optional<AppendFile> OpenForAppend(const std::string& path);

}  // namespace tarnvel::platform
