/*
 * Runs Xray's configuration test on a staged file and turns the result into yes or no.
 * ValidateXrayConfigWithin launches the test from the executable's folder with inherited output,
 * waits up to the limit, and accepts only exit code 0. Every failure path writes a log line,
 * except an empty path.
 */
#include "vpn/xray_validation.h"

#include "log/tunnel_log.h"
#include "platform/processes.h"
#include "vpn/child_launch.h"
#include "vpn/developer_stream.h"

namespace tarnvel {

std::string XrayTestCommandLine(const std::string& xrayPath, const std::string& configPath) {
    return "\"" + xrayPath + "\" run -test -config \"" + configPath + "\"";
}

bool ValidateXrayConfig(const std::string& xrayPath, const std::string& configPath) {
    return ValidateXrayConfigWithin(xrayPath, configPath, kXrayValidationLimitMs);
}

bool ValidateXrayConfigWithin(const std::string& xrayPath, const std::string& configPath,
                              std::uint32_t limitMs) {
    if (xrayPath.empty()) {
        return false;
    }
    platform::ChildLaunch launch;
    launch.commandLine = XrayTestCommandLine(xrayPath, configPath);
    launch.workingFolder = ExecutableFolder(xrayPath);
    launch.output = platform::ChildOutput::Inherit;
    platform::LaunchOutcome outcome = platform::LaunchChild(launch);
    if (!outcome.child) {
        WriteDeveloperLine("VPN Service: Could not run xray config validation");
        return false;
    }
    platform::ChildHandle& process = outcome.child->process;
    // An overrun child is terminated with code 1 and given up to 3 seconds to end before its exit
    // code is read.
    if (!process.WaitForExit(limitMs)) {
        WriteTunnelLog("Xray config validation timed out \xE2\x80\x94 terminating test process");
        process.Terminate(1);
        process.WaitForExit(3000);
    }
    // An exit code that cannot be read counts as 1, so it is reported as a failure.
    const std::uint32_t code = process.ExitCode().value_or(1);
    if (code == 0) {
        return true;
    }
    const std::string text = "Xray config validation failed (exit " + std::to_string(code) + ")";
    WriteDeveloperLine("VPN Service: " + text);
    WriteTunnelLog(text);
    return false;
}

}  // namespace tarnvel
