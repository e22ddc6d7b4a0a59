/*
 * ChooseHiddenCommandLaunch picks either the system folder's netsh.exe or "cmd.exe /C".
 * RunHiddenCommand starts that child hidden, with inherited output, waits up to the time limit and
 * reduces the outcome to one boolean.
 */
#include "vpn/hidden_command.h"

#include "log/tunnel_log.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "vpn/developer_stream.h"

namespace tarnvel {

HiddenCommandLaunch ChooseHiddenCommandLaunch(const std::string& command,
                                              const std::string& systemFolder) {
    // With an empty system folder even a netsh command falls back to cmd.exe.
    if (command.size() >= 5 && command.compare(0, 5, "netsh") == 0 && !systemFolder.empty()) {
        return {platform::JoinPath(systemFolder, "netsh.exe"), command};
    }
    return {std::string(), "cmd.exe /C " + command};
}

bool RunHiddenCommand(const std::string& command, std::uint32_t timeoutMs, bool logExitCode) {
    const HiddenCommandLaunch choice = ChooseHiddenCommandLaunch(command, platform::SystemFolder());
    platform::ChildLaunch launch;
    launch.applicationName = choice.applicationName;
    launch.commandLine = choice.commandLine;
    launch.output = platform::ChildOutput::Inherit;
    launch.noWindow = true;

    platform::LaunchOutcome outcome = platform::LaunchChild(launch);
    if (!outcome.child) {
        const std::string error = std::to_string(outcome.error);
        WriteDeveloperLine("RunHiddenCommand failed (" + error + "): " + command);
        WriteTunnelLog("CMD spawn fail (" + error + "): " + command);
        return false;
    }

    platform::ChildHandle& process = outcome.child->process;
    // Starting at 1 makes a time-out, or an exit code that cannot be read, count as failure; a
    // timed-out command therefore also logs "exit=1" when logExitCode is set.
    std::uint32_t exitCode = 1;
    if (!process.WaitForExit(timeoutMs)) {
        process.Terminate(1);
        WriteTunnelLog("CMD timeout: " + command);
    } else if (auto code = process.ExitCode()) {
        exitCode = *code;
    }
    if (exitCode == 0) {
        return true;
    }
    if (logExitCode) {
        WriteTunnelLog("CMD exit=" + std::to_string(exitCode) + ": " + command);
    }
    return false;
}

}  // namespace tarnvel
