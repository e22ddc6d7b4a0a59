/*
 * Stages the VPN configuration for Xray in three steps that StageVpnConfig runs in order: it
 * creates the private folder under the temporary directory, deletes the "vpn_config_*.json" files
 * found there, and writes the configuration, stripped of its "allowInsecure" members, to the fixed
 * active file. The active file's own name fits the leftover rule, so a copy left by an earlier run
 * is deleted before the new one is written. Path text crosses between UTF-8 strings and filesystem
 * paths through PathFromUtf8 and Utf8FromPath.
 */
#include "xrayconfig/config_staging.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "platform/file_system.h"
#include "platform/paths.h"
#include "xrayconfig/insecure_members.h"
#include "xrayconfig/utf8_path.h"

namespace tarnvel::xrayconfig {

namespace {

// "vpn_config_active.json" passes this test as well, so the previous active file is removed
// together with any other leftovers.
bool IsLeftoverConfig(const std::filesystem::path& fileName) {
    const std::string name = Utf8FromPath(fileName);
    return name.size() >= 11 && name.starts_with("vpn_config_") &&
           fileName.extension() == std::filesystem::path(".json");
}

// Best effort: a file that cannot be deleted, or a folder that stops
// listing, leaves the rest as it is.
void RemoveLeftoverConfigs(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    // An error from opening the folder or from stepping to the next entry ends the scan, and the
    // files already removed stay removed.
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::error_code statusError;
        const bool regular = it->is_regular_file(statusError);
        // An entry that vanished between listing and checking is simply skipped, because
        // is_regular_file then reports false; any other status error stops the cleanup.
        if (statusError && statusError != std::errc::no_such_file_or_directory) {
            return;
        }
        if (regular && IsLeftoverConfig(it->path().filename())) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

}  // namespace

bool StageVpnConfig(std::string_view config, std::string& stagedPath) {
    try {
        const std::string temp = platform::TempFolder();
        // Without a temporary directory there is no place to stage the file.
        if (temp.empty()) {
            return false;
        }
        const std::filesystem::path folder =
            PathFromUtf8(platform::JoinPath(temp, kVpnStagingFolderName));
        std::error_code error;
        // An existing folder is not an error here, so repeated runs reuse the same folder.
        std::filesystem::create_directories(folder, error);
        if (error) {
            return false;
        }
        RemoveLeftoverConfigs(folder);
        const std::string path = Utf8FromPath(folder / PathFromUtf8(kVpnActiveConfigName));
        if (!platform::WriteNewFile(path, RemoveAllowInsecure(config))) {
            return false;
        }
        // stagedPath is assigned only on success; on every false return it keeps whatever the
        // caller had in it.
        stagedPath = path;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace tarnvel::xrayconfig
