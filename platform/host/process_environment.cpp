#include "platform/process_environment.h"

#include <stdlib.h>

#include <string>

namespace tarnvel::platform {

// setenv copies both texts; posix_spawn and fork pass environ on to children.
bool SetServiceEnvironment(std::string_view name, std::string_view value) {
    if (name.empty() || name.find('=') != std::string_view::npos) {
        return false;
    }
    return ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) == 0;
}

}  // namespace tarnvel::platform
