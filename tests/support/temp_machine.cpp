/*
 * Creates a uniquely named temporary folder and makes it the emulated machine's root for the
 * object's lifetime. The destructor deletes the folder and everything in it.
 */
#include "tests/support/temp_machine.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/host/machine_root.h"

namespace tarnvel::testing {

TempMachine::TempMachine() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarnvel-machine-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so afterwards pattern names the created folder;
    // failure throws instead of letting a test run without its own root.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    root_ = pattern;
    platform::host::SetMachineRoot(root_);
}

TempMachine::~TempMachine() {
    std::error_code ignored;
    // Owner permissions are added back first so folders a test locked down can still be deleted;
    // errors are ignored because a destructor must not throw.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root_, ignored);
}

std::string TempMachine::Path(const std::string& relative) const {
    return root_ + "/" + relative;
}

std::string ReadFileOrEmpty(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    // A file that cannot be opened yields no characters, so the result is an empty string.
    content << file.rdbuf();
    return content.str();
}

}  // namespace tarnvel::testing
