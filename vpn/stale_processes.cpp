/*
 * Finds leftover xray.exe and tun2socks.exe processes and terminates those whose executable lies
 * under a given folder. By default that folder is the service executable's own folder. Names and
 * image paths are compared after folding A to Z to lower case, so letter case never decides a
 * match.
 */
#include "vpn/stale_processes.h"

#include "platform/processes.h"

namespace tarnvel {

std::string FoldCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

bool IsTunnelChildName(const std::string& exeName) {
    const std::string folded = FoldCase(exeName);
    return folded == "xray.exe" || folded == "tun2socks.exe";
}

std::size_t KillTunnelProcessesUnder(const std::string& folder) {
    const std::string foldedFolder = FoldCase(folder);
    std::size_t ended = 0;
    for (const platform::ProcessEntry& entry : platform::SnapshotProcesses()) {
        if (!IsTunnelChildName(entry.exeName)) {
            continue;
        }
        const auto image = platform::QueryProcessImagePath(entry.pid);
        // A prefix compare. With folder c:\app\, an image at C:\App\xray.exe folds to a match. A
        // process whose image path cannot be read is left alone.
        if (!image || FoldCase(*image).compare(0, foldedFolder.size(), foldedFolder) != 0) {
            continue;
        }
        if (platform::KillProcessById(entry.pid, 0)) {
            ++ended;
        }
    }
    return ended;
}

void KillStaleTunnelProcesses() {
    const std::string self = platform::ModuleExecutablePath();
    const std::size_t separator = self.find_last_of("\\/");
    if (self.empty() || separator == std::string::npos) {
        return;
    }
    // The trailing separator is kept, so a sibling folder whose name merely begins the same way
    // does not match.
    KillTunnelProcessesUnder(self.substr(0, separator + 1));
}

}  // namespace tarnvel
