#pragma once
// Runs a shell or netsh command line hidden, with a time limit, and answers
// only whether it ended in time with exit code 0.

#include <cstdint>
#include <string>

namespace tarnvel {

// How a command is started: a command that begins with "netsh" (case
// sensitive) runs the system folder's netsh.exe with the command as its
// command line; everything else runs as "cmd.exe /C <command>".
struct HiddenCommandLaunch {
    std::string applicationName;  // empty: found by the system's search
    std::string commandLine;
};

HiddenCommandLaunch ChooseHiddenCommandLaunch(const std::string& command,
                                              const std::string& systemFolder);

// True only when the child started, ended within `timeoutMs` and returned 0.
// Start failures and time-outs are always logged; a non-zero exit code is
// logged ("CMD exit=<code>: <command>") only when `logExitCode` is set. A child
// that overruns is terminated with exit code 1.
bool RunHiddenCommand(const std::string& command, std::uint32_t timeoutMs,
                      bool logExitCode = false);

}  // namespace tarnvel
