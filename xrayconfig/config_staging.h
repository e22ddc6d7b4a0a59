#pragma once
// The VPN configuration as the file Xray reads: one fixed file in a private
// folder under the temporary directory.

#include <string>
#include <string_view>

namespace tarnvel::xrayconfig {

// Name of the staged file and of the private folder it lives in.
inline constexpr std::string_view kVpnStagingFolderName = "rudirir_oveda_vpn";
inline constexpr std::string_view kVpnActiveConfigName = "vpn_config_active.json";

// Deletes leftover "vpn_config_*.json" files of earlier runs, then writes
// `config` without its "allowInsecure" members to the active file, byte for
// byte. On true `stagedPath` holds the file's full path (UTF-8). False when
// the temporary directory, the folder or the file cannot be used; nothing is
// logged here and no exception escapes.
[[nodiscard]] bool StageVpnConfig(std::string_view config, std::string& stagedPath);

}  // namespace tarnvel::xrayconfig
