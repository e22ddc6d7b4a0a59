#pragma once
// The emulated Windows machine's root folder on the host. Every Windows folder
// the service uses (ProgramData, the temporary and system folders, the pipe
// endpoint, named-object locks) maps to a folder below it, so each test can
// run against its own isolated machine.

#include <string>

namespace tarnvel::platform::host {

// The environment variable that names the root for every process of one
// emulated machine (service, tools, stand-ins).
inline constexpr const char* kMachineRootVariable = "TARNVEL_WINSIM_ROOT";

// Used when the variable is not set.
inline constexpr const char* kDefaultMachineRoot = "/var/lib/tarnvel-winsim";

// The root, without a trailing slash.
std::string MachineRoot();

// Points this process (and the children it starts afterwards) at another
// machine root.
void SetMachineRoot(const std::string& root);

// MachineRoot() joined with a relative path, creating the parent folders.
std::string MachinePath(const std::string& relative);

}  // namespace tarnvel::platform::host
