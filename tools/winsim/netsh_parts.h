#pragma once
// The parts of netsh that live in their own files.

#include <functional>
#include <string>
#include <vector>

#include "platform/host/winsim/machine_state.h"
#include "tools/winsim/program_io.h"

namespace tarnvel::winsim_tools {

// netsh interface ipv4|ipv6 set|add|delete dns ...
int RunNetshDns(bool ipv6, const std::string& verb, const std::vector<std::string>& parameters,
                ProgramIo io);

// netsh advfirewall firewall add|delete|show rule ...
int RunNetshFirewall(const std::vector<std::string>& tokens, ProgramIo io);

// Runs `change` on the machine; its answer is the exit code, and the machine
// is saved only when it is 0.
int ChangeMachine(const std::function<int(platform::winsim::MachineState&)>& change);

}  // namespace tarnvel::winsim_tools
