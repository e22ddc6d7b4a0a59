// The process list behind the bypass rules: related-process table and the
// expansion of Store applications to the executables of their package.
#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <map>
#include <system_error>

#include "xrayconfig/routing_rules.h"
#include "xrayconfig/utf8_path.h"

namespace tarnvel::xrayconfig {

namespace {

constexpr std::size_t kMaxStoreExecutables = 12;
constexpr std::size_t kMaxNameBytes = 779;

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

std::string_view FileNameOf(std::string_view path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Applications that run helper processes under other executable names.
const std::map<std::string, std::vector<std::string>, std::less<>>& RelatedProcesses() {
    static const std::map<std::string, std::vector<std::string>, std::less<>> kTable = {
        {"firefox.exe", {"firefox.exe", "plugin-container.exe"}},
        {"msedge.exe", {"msedge.exe", "msedge_proxy.exe", "msedgewebview2.exe"}},
        {"chrome.exe", {"chrome.exe", "chrome_proxy.exe", "chrome_pwa_launcher.exe"}},
        {"brave.exe", {"brave.exe", "brave_proxy.exe"}},
        {"opera.exe", {"opera.exe"}},
        {"vivaldi.exe", {"vivaldi.exe"}},
        {"discord.exe", {"discord.exe", "discordptb.exe", "discordcanary.exe"}},
        {"steam.exe", {"steam.exe", "steamwebhelper.exe"}},
        {"whatsapp.exe", {"whatsapp.exe"}},
        {"telegram.exe", {"telegram.exe"}},
        {"spotify.exe", {"spotify.exe"}},
    };
    return kTable;
}

bool IsNeverAdded(std::string_view lowerName) {
    if (lowerName.starts_with("unins") || lowerName == "setup.exe" || lowerName == "update.exe") {
        return true;
    }
    for (std::string_view part : {"uninstall", "updater", "crashpad", "notification_helper"}) {
        if (lowerName.find(part) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// A name that would break the rule's JSON string (possible only on file
// systems that allow quotes, backslashes or control bytes in names).
bool IsUnfitForRule(std::string_view name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    });
}

// A folder the service may list for the UI: a local path without ".."
// steps. A network path (\\host\share, also \\?\UNC\...) would make the
// service's account sign in to that host; ".." would leave the package folder.
bool IsListableLocalFolder(std::string_view folder) {
    const auto isSeparator = [](char c) { return c == '\\' || c == '/'; };
    if (folder.size() >= 2 && isSeparator(folder[0]) && isSeparator(folder[1])) {
        return false;
    }
    std::size_t start = 0;
    while (start <= folder.size()) {
        std::size_t end = start;
        while (end < folder.size() && !isSeparator(folder[end])) {
            ++end;
        }
        // Windows drops trailing dots and blanks of a step, so ".. " counts as "..".
        const std::string_view step = folder.substr(start, end - start);
        if (step.find("..") != std::string_view::npos &&
            step.find_first_not_of(". ") == std::string_view::npos) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

void AddStoreAppExecutables(std::string_view entry, std::vector<std::string>& processList,
                            std::unordered_set<std::string>& seen) {
    if (LowerAscii(entry).find("\\windowsapps\\") == std::string::npos) {
        return;
    }
    const std::size_t slash = entry.find_last_of("\\/");
    if (slash == std::string_view::npos || slash == 0 ||
        !IsListableLocalFolder(entry.substr(0, slash))) {
        return;
    }
    try {
        const std::filesystem::path folder = PathFromUtf8(entry.substr(0, slash));
        std::error_code error;
        std::filesystem::directory_iterator it(folder, error);
        std::size_t added = 0;
        for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
            std::error_code statusError;
            if (it->is_directory(statusError)) {
                continue;
            }
            const std::string name = LowerAscii(Utf8FromPath(it->path().filename()));
            if (name.empty() || name.size() > kMaxNameBytes || !name.ends_with(".exe") ||
                seen.contains(name) || IsNeverAdded(name) || IsUnfitForRule(name)) {
                continue;
            }
            seen.insert(name);
            processList.push_back(name);
            if (++added == kMaxStoreExecutables) {
                break;
            }
        }
    } catch (const std::exception&) {
        // A folder name that does not convert or cannot be listed adds nothing.
    }
}

std::vector<std::string> BuildProcessList(const std::vector<std::string>& blockedApps) {
    std::vector<std::string> processList;
    std::unordered_set<std::string> seen;
    for (const std::string& entry : blockedApps) {
        if (entry.empty()) {
            continue;
        }
        const std::string key = LowerAscii(FileNameOf(entry));
        const auto related = RelatedProcesses().find(key);
        const std::vector<std::string> candidates =
            related != RelatedProcesses().end() ? related->second : std::vector<std::string>{key};
        for (const std::string& name : candidates) {
            if (seen.insert(LowerAscii(name)).second) {
                processList.push_back(name);
            }
        }
        AddStoreAppExecutables(entry, processList, seen);
    }
    return processList;
}

}  // namespace tarnvel::xrayconfig
