// ProxyService::LaunchProxyXray: the proxy session's Xray process, started on
// the configuration file once its API and ports are settled.

#include <exception>
#include <filesystem>
#include <system_error>

#include "platform/process_environment.h"
#include "platform/processes.h"
#include "proxy/proxy_service.h"
#include "vpn/child_launch.h"
#include "vpn/developer_stream.h"
#include "vpn/output_pumps.h"
#include "xrayconfig/component_discovery.h"
#include "xrayconfig/proxy_config.h"
#include "xrayconfig/utf8_path.h"

namespace tarnvel {

namespace {

bool IsExistingFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(xrayconfig::PathFromUtf8(path), error);
}

// The folder holding geoip.dat names itself to Xray through the environment
// when it is not Xray's own folder; the child inherits the variable.
void AnnounceXrayAssets(const std::string& xrayPath) {
    const std::optional<std::string> assets = xrayconfig::FindXrayAssetDir(xrayPath);
    if (!assets) {
        return;
    }
    WriteDeveloperLine("Found Xray assets at: " + xrayconfig::QuotedPath(*assets));
    try {
        const std::filesystem::path xrayFolder = xrayconfig::PathFromUtf8(xrayPath).parent_path();
        if (xrayconfig::PathFromUtf8(*assets) != xrayFolder) {
            platform::SetServiceEnvironment(kXrayAssetVariable, *assets);
        }
    } catch (const std::exception&) {
        // A path that does not convert names no folder Xray could use.
    }
}

}  // namespace

bool ProxyService::LaunchProxyXray(const std::string& configPath) {
    if (xrayPath_.empty() || !IsExistingFile(xrayPath_)) {
        return false;
    }

    std::string apiAddress = ApiAddress();
    xrayconfig::EnsureProxyApiConfig(configPath, *probe_, apiAddress, /*setApiAddress=*/true,
                                     /*forcePortChanges=*/false);
    if (const std::optional<std::string> detected = xrayconfig::DetectXrayApiAddress(configPath)) {
        apiAddress = *detected;
        WriteDeveloperLine("Detected Xray API address: " + apiAddress);
    }
    {
        std::lock_guard<std::mutex> lock(statsLock_);
        apiAddress_ = apiAddress;
    }

    xrayChild_.reset();  // gentle release of an earlier record
    xrayChild_ = std::make_unique<ChildProcess>();

    AnnounceXrayAssets(xrayPath_);

    platform::ChildLaunch launch;
    launch.commandLine = XrayRunCommandLine(xrayPath_, configPath);
    launch.workingFolder = ExecutableFolder(xrayPath_);
    launch.output = platform::ChildOutput::SeparatePipes;
    launch.inheritStdin = true;
    launch.noWindow = true;
    platform::LaunchOutcome outcome = platform::LaunchChild(launch);
    if (!outcome.child) {
        WriteDeveloperLine("Failed to start Xray process. Error: " + std::to_string(outcome.error));
        xrayChild_.reset();
        return false;
    }
    if (outcome.child->stdoutPipeFailed) {
        WriteDeveloperLine("Failed to create stdout pipe");
    }
    if (outcome.child->stderrPipeFailed) {
        WriteDeveloperLine("Failed to create stderr pipe");
    }
    xrayChild_->process.emplace(std::move(outcome.child->process));
    // The pumps own the read ends from here on.
    if (outcome.child->stdoutPipe) {
        StartOutputPump(PumpedChild::Xray, "stdout", std::move(*outcome.child->stdoutPipe));
    }
    if (outcome.child->stderrPipe) {
        StartOutputPump(PumpedChild::Xray, "stderr", std::move(*outcome.child->stderrPipe));
    }

    SleepWhileRunning(timings_.launchSettle);
    if (IsChildAlive(xrayChild_.get())) {
        return true;
    }
    xrayChild_.reset();
    return false;
}

}  // namespace tarnvel
