/*
 * Builds the command lines for the Xray core and tun2socks and starts either child through the
 * platform launcher. Both public launches share one path. First the slot's old record is destroyed
 * and a fresh record is put in its place. The child is then started hidden, with separate stdout
 * and stderr pipes and the executable's folder as its working folder. Each read end that was
 * created is handed to an output pump, so only the process handle stays in the record, which later
 * releases and liveness checks use.
 */
#include "vpn/child_launch.h"

#include "vpn/developer_stream.h"
#include "vpn/output_pumps.h"

namespace tarnvel {

std::string XrayRunCommandLine(const std::string& xrayPath, const std::string& configPath) {
    // Quoting keeps a path that contains spaces as a single argument.
    return "\"" + xrayPath + "\" -config \"" + configPath + "\"";
}

std::string Tun2SocksCommandLine(const std::string& tun2socksPath, std::uint16_t socksPort) {
    return "\"" + tun2socksPath +
           "\" -device tun://Tarnvel -proxy socks5://127.0.0.1:" + std::to_string(socksPort) +
           " -loglevel warn";
}

std::string ExecutableFolder(const std::string& executablePath) {
    // Either separator counts, so a/b\c.exe gives a/b and a bare xray.exe gives an empty folder.
    const std::size_t separator = executablePath.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : executablePath.substr(0, separator);
}

namespace {

// The two developer lines written when the launcher reports that the stdout or stderr pipe could
// not be made; the launch goes on without that stream.
struct PipeFailureTexts {
    const char* stdoutText;
    const char* stderrText;
};

// Common part of both launches. Returns the launch outcome's error code
// through `error` when the start fails.
bool LaunchWithPumps(std::unique_ptr<ChildProcess>& slot, PumpedChild kind,
                     const std::string& executable, const std::string& commandLine,
                     const PipeFailureTexts& texts, std::uint32_t& error) {
    // Destroying the old record can block for up to 4.5 s while its child is waited for and
    // terminated, and this happens before the new launch, so the old child is ended first.
    slot.reset();  // gentle release of the previous child
    slot = std::make_unique<ChildProcess>();

    platform::ChildLaunch launch;
    launch.commandLine = commandLine;
    launch.workingFolder = ExecutableFolder(executable);
    launch.output = platform::ChildOutput::SeparatePipes;
    launch.inheritStdin = true;
    launch.noWindow = true;
    platform::LaunchOutcome outcome = platform::LaunchChild(launch);
    // On failure the slot keeps the fresh, empty record, so IsChildAlive reports it dead and a
    // later release finds nothing to end.
    if (!outcome.child) {
        error = outcome.error;
        return false;
    }
    if (outcome.child->stdoutPipeFailed) {
        WriteDeveloperLine(texts.stdoutText);
    }
    if (outcome.child->stderrPipeFailed) {
        WriteDeveloperLine(texts.stderrText);
    }
    slot->process.emplace(std::move(outcome.child->process));
    slot->stdoutRead = std::move(outcome.child->stdoutPipe);
    slot->stderrRead = std::move(outcome.child->stderrPipe);
    // The pumps own the read ends from here on.
    if (slot->stdoutRead) {
        // Each pump receives its read end by move; resetting the optional right after means the
        // record does not keep a pipe that a pump is reading.
        StartOutputPump(kind, "stdout", std::move(*slot->stdoutRead));
        slot->stdoutRead.reset();
    }
    if (slot->stderrRead) {
        StartOutputPump(kind, "stderr", std::move(*slot->stderrRead));
        slot->stderrRead.reset();
    }
    return true;
}

}  // namespace

bool LaunchXray(std::unique_ptr<ChildProcess>& slot, const std::string& xrayPath,
                const std::string& configPath) {
    std::uint32_t error = 0;
    return LaunchWithPumps(slot, PumpedChild::Xray, xrayPath,
                           XrayRunCommandLine(xrayPath, configPath),
                           {"VPN Service: Failed to create Xray stdout pipe",
                            "VPN Service: Failed to create Xray stderr pipe"},
                           error);
}

bool LaunchTun2Socks(std::unique_ptr<ChildProcess>& slot, const std::string& tun2socksPath,
                     std::uint16_t socksPort) {
    const std::string commandLine = Tun2SocksCommandLine(tun2socksPath, socksPort);
    WriteDeveloperLine("VPN Service: Starting Tun2Socks with command: " + commandLine);
    std::uint32_t error = 0;
    if (!LaunchWithPumps(slot, PumpedChild::Tun2Socks, tun2socksPath, commandLine,
                         {"VPN Service: Failed to create stdout pipe",
                          "VPN Service: Failed to create stderr pipe"},
                         error)) {
        // The launcher's error code is logged in decimal, followed by the administrator hint.
        WriteDeveloperLine("VPN Service: Failed to launch tun2socks. Error code: " +
                           std::to_string(error));
        WriteDeveloperLine("VPN Service: Make sure the application is running as Administrator!");
        return false;
    }
    // process is set by this point because the launch succeeded, so reading pid() here is valid.
    WriteDeveloperLine("VPN Service: Tun2Socks process started successfully (PID: " +
                       std::to_string(slot->process->pid()) + ")");
    return true;
}

}  // namespace tarnvel
