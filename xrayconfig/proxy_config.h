#pragma once
// The configuration of a proxy-mode session: written to a temporary file,
// its busy loopback ports moved, the statistics API added when missing.

#include <optional>
#include <string>
#include <string_view>

#include "xrayconfig/loopback_port_probe.h"

namespace tarnvel::xrayconfig {

inline constexpr std::string_view kProxyStagingFolderName = "rudirir_oveda";
inline constexpr std::uint16_t kDefaultProxyApiPort = 10085;

// Writes `config` without its "allowInsecure" members to a new file
// "xray_config_<ms>.json" in the proxy staging folder. True with `outputPath`
// set to that file (UTF-8); false, with "Error writing config file: ..." on
// standard error, when it cannot be written.
[[nodiscard]] bool PrepareProxyConfig(std::string_view config, std::string& outputPath);

// Edits the file at `path` in place: moves busy loopback ports (every port
// when `forcePortChanges`), adds the statistics objects and an API object on
// a free loopback port when missing. With `setApiAddress`, `apiAddress` (the
// session's statistics address) becomes the new API object's address. False
// when the file cannot be read or rewritten.
bool EnsureProxyApiConfig(const std::string& path, LoopbackPortProbe& probe,
                          std::string& apiAddress, bool setApiAddress, bool forcePortChanges);

// The API address of the configuration file at `path` ("host:port"), or
// nothing when it has no API object with an address or cannot be read.
std::optional<std::string> DetectXrayApiAddress(const std::string& path);

}  // namespace tarnvel::xrayconfig
