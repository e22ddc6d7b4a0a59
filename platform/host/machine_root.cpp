/*
 * Finds the emulated machine's root folder. An override set by SetMachineRoot wins, then the
 * environment variable, then the built-in default. RootMutex serialises every read and write of
 * the override and the variable.
 */
#include "platform/host/machine_root.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace tarnvel::platform::host {
namespace {

std::mutex& RootMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& RootOverride() {
    static std::string root;
    return root;
}

std::string TrimTrailingSlashes(std::string path) {
    // At least one character is kept, so "/" stays "/" and "/a//" becomes "/a".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace

std::string MachineRoot() {
    std::lock_guard lock(RootMutex());
    // An empty override means none is set. SetMachineRoot("") also empties the variable, so the
    // default applies.
    if (!RootOverride().empty()) {
        return RootOverride();
    }
    const char* fromEnvironment = std::getenv(kMachineRootVariable);
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return TrimTrailingSlashes(fromEnvironment);
    }
    return kDefaultMachineRoot;
}

void SetMachineRoot(const std::string& root) {
    std::lock_guard lock(RootMutex());
    // The root is exported to the environment so that children started later inherit it.
    RootOverride() = TrimTrailingSlashes(root);
    ::setenv(kMachineRootVariable, RootOverride().c_str(), 1);
}

std::string MachinePath(const std::string& relative) {
    std::filesystem::path full = std::filesystem::path(MachineRoot()) / relative;
    std::error_code ignored;
    // Errors are ignored; the path is returned even when its folders could not be made.
    std::filesystem::create_directories(full.parent_path(), ignored);
    return full.string();
}

}  // namespace tarnvel::platform::host
