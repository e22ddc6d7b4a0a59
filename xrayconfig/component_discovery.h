#pragma once
// Finds the outside components installed with the UI (xray.exe with its geo
// data, tun2socks.exe, wintun.dll) by probing fixed candidate paths in order.

#include <optional>
#include <string>
#include <string_view>

namespace tarnvel::xrayconfig {

// The root folders candidates are built from. A root that cannot be obtained
// is empty, and its candidates are left out.
struct DiscoveryRoots {
    std::string working;                      // current working directory
    std::string parent;                       // its parent directory
    std::optional<std::string> module;        // folder of the service's executable
    std::optional<std::string> appData;       // roaming application data
    std::optional<std::string> programFiles;  // Program Files
};

// The roots as they are at this moment.
DiscoveryRoots CurrentDiscoveryRoots();

// Each search returns the first candidate that exists and is a regular file
// (symbolic links followed); the VPN and proxy Xray searches write their line
// on standard error when they find one.
std::optional<std::string> FindXrayExecutable(const DiscoveryRoots& roots);
std::optional<std::string> FindTun2SocksExecutable(const DiscoveryRoots& roots);
std::string FindWintunDll(const DiscoveryRoots& roots);  // empty when none
std::optional<std::string> FindProxyXrayExecutable(const DiscoveryRoots& roots);

// The first candidate folder holding geoip.dat, starting with the folder of
// `xrayPath`.
std::optional<std::string> FindXrayAssetDir(std::string_view xrayPath, const DiscoveryRoots& roots);

inline std::optional<std::string> FindXrayExecutable() {
    return FindXrayExecutable(CurrentDiscoveryRoots());
}
inline std::optional<std::string> FindTun2SocksExecutable() {
    return FindTun2SocksExecutable(CurrentDiscoveryRoots());
}
inline std::string FindWintunDll() {
    return FindWintunDll(CurrentDiscoveryRoots());
}
inline std::optional<std::string> FindProxyXrayExecutable() {
    return FindProxyXrayExecutable(CurrentDiscoveryRoots());
}
inline std::optional<std::string> FindXrayAssetDir(std::string_view xrayPath) {
    return FindXrayAssetDir(xrayPath, CurrentDiscoveryRoots());
}

// The checks a VPN start makes before it changes anything: the error text for
// the user when a component is missing, nothing when the start may go on.
// `xrayPath` and `tun2socksPath` are empty when the searches found nothing;
// a native-TUN (split-tunnel) start needs no tun2socks.
std::optional<std::string> CheckVpnComponents(std::string_view xrayPath,
                                              std::string_view tun2socksPath, bool nativeTun);

// "C:\a" as "\"C:\\a\"": double quotes around, backslashes and quotes escaped.
std::string QuotedPath(std::string_view path);

}  // namespace tarnvel::xrayconfig
