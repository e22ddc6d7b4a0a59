#pragma once
// The stand-ins for Windows' system programs, over the emulated machine.
// Each takes the arguments after the program name, as the Microsoft C
// runtime splits them, prints what the real tool prints where the service
// reads it, and answers the real tool's exit code.

#include <string>
#include <vector>

#include "tools/winsim/program_io.h"

namespace tarnvel::winsim_tools {

// netsh interface ..., netsh advfirewall firewall ...: 0 on success, 1 on bad
// syntax, unknown interfaces and failed changes.
int RunNetsh(const std::vector<std::string>& arguments, ProgramIo io);

// route ADD|DELETE|PRINT ...: 0 on success, 1 otherwise (also for a DELETE
// that finds no route).
int RunRoute(const std::vector<std::string>& arguments, ProgramIo io);

// ipconfig [/all], ipconfig /flushdns.
int RunIpconfig(const std::vector<std::string>& arguments, ProgramIo io);

// cmd /C <command>: runs the named program from the system folder in this
// process's place; "not recognized" and 1 for an unknown one. Returns only
// when it did not start a program.
int RunCmd(const std::vector<std::string>& arguments, ProgramIo io);

}  // namespace tarnvel::winsim_tools
