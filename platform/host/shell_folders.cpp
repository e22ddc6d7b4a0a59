#include "platform/shell_folders.h"

#include "platform/host/machine_root.h"

namespace tarnvel::platform {

// The service runs as LocalSystem, whose profile lives in the system folder.
std::optional<std::string> RoamingAppDataFolder() {
    return host::MachineRoot() + "/Windows/System32/config/systemprofile/AppData/Roaming";
}

std::optional<std::string> ProgramFilesFolder() {
    return host::MachineRoot() + "/Program Files";
}

}  // namespace tarnvel::platform
