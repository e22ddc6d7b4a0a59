/*
 * Locates outside programs and data files by building ordered lists of candidate paths under a few
 * root folders, then taking the first candidate that exists as a regular file.
 * CurrentDiscoveryRoots reads the working directory, its parent and the platform folders once per
 * call. Every search takes the roots as a parameter, and the inline header overloads supply the
 * current ones. Filesystem errors and failed path conversions count as not found instead of
 * escaping as exceptions. CheckVpnComponents then checks the files that must sit beside the chosen
 * xray.exe and returns the message to show when one is missing.
 */
#include "xrayconfig/component_discovery.h"

#include <exception>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <vector>

#include "platform/paths.h"
#include "platform/shell_folders.h"
#include "xrayconfig/developer_log.h"
#include "xrayconfig/utf8_path.h"

namespace tarnvel::xrayconfig {

namespace {

// A root followed by fixed folder names and a file name, joined with the
// platform's separator.
std::string Candidate(std::string_view root, std::initializer_list<std::string_view> parts) {
    std::string path(root);
    for (std::string_view part : parts) {
        path = platform::JoinPath(path, part);
    }
    return path;
}

// Exists (following links) and is a regular file. A candidate that cannot be
// asked about (access denied, a name that does not convert) is passed over.
bool IsRegularFile(const std::string& path) {
    // is_regular_file returns false when error is set, so only a definite yes counts. The catch
    // covers throws from PathFromUtf8.
    try {
        std::error_code error;
        return std::filesystem::is_regular_file(PathFromUtf8(path), error);
    } catch (const std::exception&) {
        return false;
    }
}

bool Exists(const std::string& path) {
    try {
        std::error_code error;
        return std::filesystem::exists(PathFromUtf8(path), error);
    } catch (const std::exception&) {
        return false;
    }
}

// Order decides priority: the first regular file wins even when later candidates also exist, and a
// directory of that name is passed over.
std::optional<std::string> FirstRegularFile(const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates) {
        if (IsRegularFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

// The candidate list shared by the VPN searches for xray.exe and
// tun2socks.exe.
std::vector<std::string> VpnCandidates(const DiscoveryRoots& roots, std::string_view file) {
    // Working-directory candidates precede the executable's folder, so a copy in the working
    // directory overrides the one beside the program. The parent is probed only in its xray
    // subfolder.
    const std::string& w = roots.working;
    std::vector<std::string> list = {
        Candidate(w, {file}),
        Candidate(w, {"xray", file}),
        Candidate(w, {"windows", "xray", file}),
        Candidate(roots.parent, {"xray", file}),
    };
    if (roots.module) {
        const std::string& m = *roots.module;
        list.push_back(Candidate(m, {file}));
        list.push_back(Candidate(m, {"xray", file}));
        list.push_back(Candidate(m, {"data", "flutter_assets", file}));
        list.push_back(Candidate(m, {"data", "flutter_assets", "xray", file}));
        list.push_back(Candidate(m, {"data", "flutter_assets", "windows", "xray", file}));
    }
    return list;
}

std::string ParentOf(std::string_view path) {
    try {
        // Failure gives an empty string, which FindXrayAssetDir skips. A bare file name with no
        // folder also yields an empty parent.
        return Utf8FromPath(PathFromUtf8(path).parent_path());
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

DiscoveryRoots CurrentDiscoveryRoots() {
    DiscoveryRoots roots;
    try {
        std::error_code error;
        // With the error_code overload, an unreadable directory leaves working and parent empty
        // instead of throwing.
        const std::filesystem::path working = std::filesystem::current_path(error);
        if (!error) {
            roots.working = Utf8FromPath(working);
            roots.parent = Utf8FromPath(working.parent_path());
        }
    } catch (const std::exception&) {
        // Without a working directory only the other roots remain.
    }
    roots.module = platform::ModuleFolder();
    roots.appData = platform::RoamingAppDataFolder();
    roots.programFiles = platform::ProgramFilesFolder();
    return roots;
}

std::string QuotedPath(std::string_view path) {
    std::string quoted = "\"";
    for (char c : path) {
        // Only backslash and double quote get a backslash in front. a"b becomes "a\"b", and every
        // other byte is copied as it is.
        if (c == '\\' || c == '"') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::optional<std::string> FindXrayExecutable(const DiscoveryRoots& roots) {
    std::optional<std::string> found = FirstRegularFile(VpnCandidates(roots, "xray.exe"));
    if (found) {
        WriteDeveloperLine("VpnService: using xray at " + QuotedPath(*found));
    }
    return found;
}

std::optional<std::string> FindTun2SocksExecutable(const DiscoveryRoots& roots) {
    std::optional<std::string> found = FirstRegularFile(VpnCandidates(roots, "tun2socks.exe"));
    if (found) {
        WriteDeveloperLine("VpnService: using tun2socks at " + QuotedPath(*found));
    }
    return found;
}

std::string FindWintunDll(const DiscoveryRoots& roots) {
    constexpr std::string_view kFile = "wintun.dll";
    std::vector<std::string> list = {
        Candidate(roots.working, {"xray", kFile}),
        Candidate(roots.working, {kFile}),
        Candidate(roots.parent, {"xray", kFile}),
    };
    if (roots.module) {
        list.push_back(Candidate(*roots.module, {"xray", kFile}));
        list.push_back(Candidate(*roots.module, {kFile}));
        list.push_back(Candidate(*roots.module, {"data", "flutter_assets", "xray", kFile}));
    }
    return FirstRegularFile(list).value_or(std::string());
}

std::optional<std::string> FindProxyXrayExecutable(const DiscoveryRoots& roots) {
    constexpr std::string_view kFile = "xray.exe";
    const std::string& w = roots.working;
    const std::string& p = roots.parent;
    std::vector<std::string> list = {
        Candidate(w, {kFile}),
        Candidate(w, {"xray", kFile}),
        Candidate(w, {"windows", "xray", kFile}),
        Candidate(w, {"example", "windows", "xray", kFile}),
        Candidate(p, {kFile}),
        Candidate(p, {"xray", kFile}),
        Candidate(p, {"windows", "xray", kFile}),
    };
    if (roots.appData) {
        list.push_back(Candidate(*roots.appData, {"rudirir_oveda", kFile}));
    }
    if (roots.programFiles) {
        list.push_back(Candidate(*roots.programFiles, {"Xray", kFile}));
    }
    if (roots.module) {
        const std::string& m = *roots.module;
        list.push_back(Candidate(m, {kFile}));
        list.push_back(Candidate(m, {"xray", kFile}));
        list.push_back(Candidate(m, {"data", "flutter_assets", kFile}));
        list.push_back(Candidate(m, {"data", "flutter_assets", "xray", kFile}));
        list.push_back(Candidate(m, {"data", "flutter_assets", "assets", kFile}));
        list.push_back(Candidate(m, {"data", "flutter_assets", "assets", "xray", kFile}));
        list.push_back(Candidate(m, {"data", "flutter_assets", "windows", "xray", kFile}));
        list.push_back(
            Candidate(m, {"data", "flutter_assets", "windows", "runner", "xray", kFile}));
        list.push_back(Candidate(m, {"windows", "xray", kFile}));
    }
    std::optional<std::string> found = FirstRegularFile(list);
    if (found) {
        WriteDeveloperLine("Found Xray executable: " + QuotedPath(*found));
    }
    return found;
}

std::optional<std::string> FindXrayAssetDir(std::string_view xrayPath,
                                            const DiscoveryRoots& roots) {
    // The folder of xrayPath comes first, so geo data beside the chosen executable wins. Only
    // geoip.dat is tested, and any existing entry of that name counts.
    std::vector<std::string> folders = {ParentOf(xrayPath), roots.working};
    if (roots.module) {
        const std::string b = Candidate(*roots.module, {"data", "flutter_assets"});
        folders.push_back(b);
        folders.push_back(Candidate(b, {"assets"}));
        folders.push_back(Candidate(b, {"xray"}));
        folders.push_back(Candidate(b, {"assets", "xray"}));
        folders.push_back(Candidate(b, {"windows", "xray"}));
    }
    for (const std::string& folder : folders) {
        if (!folder.empty() && Exists(platform::JoinPath(folder, "geoip.dat"))) {
            return folder;
        }
    }
    return std::nullopt;
}

std::optional<std::string> CheckVpnComponents(std::string_view xrayPath,
                                              std::string_view tun2socksPath, bool nativeTun) {
    // Only the first missing item is reported. A native-TUN start skips just the tun2socks check.
    if (xrayPath.empty()) {
        WriteDeveloperLine("Xray executable not found.");
        return "xray.exe not found. Place it in the xray folder next to tarnvel.exe (with "
               "geoip.dat and geosite.dat).";
    }
    if (tun2socksPath.empty() && !nativeTun) {
        WriteDeveloperLine("Tun2Socks executable not found.");
        return "tun2socks.exe not found. Place it in the xray folder next to tarnvel.exe (with "
               "wintun.dll).";
    }
    // Geo data and wintun.dll are looked for only in the folder holding xray.exe. wintun.dll is
    // required for native-TUN starts as well.
    const std::string folder = ParentOf(xrayPath);
    if (!Exists(platform::JoinPath(folder, "geoip.dat")) ||
        !Exists(platform::JoinPath(folder, "geosite.dat"))) {
        return "geoip.dat / geosite.dat missing in the xray folder next to tarnvel.exe.";
    }
    if (!Exists(platform::JoinPath(folder, "wintun.dll"))) {
        return "wintun.dll missing in the xray folder next to tarnvel.exe.";
    }
    return std::nullopt;
}

}  // namespace tarnvel::xrayconfig
