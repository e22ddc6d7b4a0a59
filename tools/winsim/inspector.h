#pragma once
// tarnvel-winsim: look at the emulated machine, build a typical home machine,
// or start over.

#include <string>
#include <vector>

#include "tools/winsim/program_io.h"

namespace tarnvel::winsim_tools {

// The names under which `init` installs this program into the system folder.
inline constexpr const char* kSystemProgramNames[] = {
    "cmd.exe", "netsh.exe", "route.exe", "ipconfig.exe", "cmd", "netsh", "route", "ipconfig"};

// show routes|adapters|dns|wfp|registry|firewall|proxy|devices|profiles|all,
// init, reset. 0 on success, 1 on bad usage, 2 when the state file is
// damaged or cannot be changed.
int RunInspector(const std::vector<std::string>& arguments, const std::string& selfPath,
                 ProgramIo io);

}  // namespace tarnvel::winsim_tools
