#include "platform/process_environment.h"

#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

namespace tarnvel::platform {

// SetEnvironmentVariableW: CreateProcessW with a null environment hands the
// child this block.
bool SetServiceEnvironment(std::string_view name, std::string_view value) {
    if (name.empty() || name.find('=') != std::string_view::npos) {
        return false;
    }
    return SetEnvironmentVariableW(win32::Widen(name).c_str(), win32::Widen(value).c_str()) != 0;
}

}  // namespace tarnvel::platform
