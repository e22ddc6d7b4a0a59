/*
 * Maps the Windows folders the service uses onto folders below the machine root, creating them on
 * demand. It also finds the running executable's folder through /proc.
 */
#include "platform/paths.h"

#include <unistd.h>

#include <array>
#include <filesystem>

#include "platform/host/machine_root.h"

namespace tarnvel::platform {

namespace {

// Folders every Windows installation has; the emulated machine makes them on
// first use.
std::string SystemProvidedFolder(const std::string& relative) {
    std::string folder = host::MachineRoot() + "/" + relative;
    std::error_code ignored;
    // Creation errors are ignored, and DataFolder's Tarnvel subfolder is not created here.
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

}  // namespace

std::string DataFolder() {
    return SystemProvidedFolder("ProgramData") + "/Tarnvel";
}

std::string TempFolder() {
    return SystemProvidedFolder("Windows/Temp");
}

std::string SystemFolder() {
    return SystemProvidedFolder("Windows/System32");
}

std::string ModuleFolder() {
    std::array<char, 4096> buffer{};
    // When the link cannot be read, the current folder "." is used instead.
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) {
        return ".";
    }
    return std::filesystem::path(std::string(buffer.data(), static_cast<size_t>(length)))
        .parent_path()
        .string();
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string joined(folder);
    // A separator is added only when needed: ("a/", "b") and ("a", "b") both give "a/b", and an
    // empty folder gives the name alone.
    if (!joined.empty() && joined.back() != '/') {
        joined += '/';
    }
    joined += name;
    return joined;
}

}  // namespace tarnvel::platform
