/*
 * Builds one Wine prefix per test process and runs Windows programs in it through wine64. The
 * first call to Shared constructs the prefix. That empties a pid-named folder, runs wineboot to
 * fill it, then waits for wineserver. Every launch passes the same environment, so all programs
 * share the prefix. HostPath maps drive-C paths onto the prefix's drive_c folder. KeepAlive parks
 * a cmd process there that lasts as long as the static prefix does.
 */
#include "tests/wine/wine_prefix.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace tarnvel::testing {
namespace {

constexpr const char* kWine = "/usr/lib/wine/wine64";
constexpr const char* kWineServer = "/usr/lib/wine/wineserver";

}  // namespace

WinePrefix& WinePrefix::Shared() {
    // A function-local static is built on the first call only; if the constructor throws, the next
    // call tries to build it again.
    static WinePrefix prefix;
    return prefix;
}

WinePrefix::WinePrefix() {
    // The pid suffix gives each test process its own prefix. Removing the folder first clears
    // anything a previous process with the same pid left there.
    prefix_ = std::string(TARNVEL_WINE_PREFIX_ROOT) + "/run-" + std::to_string(::getpid());
    std::filesystem::remove_all(prefix_);
    std::filesystem::create_directories(prefix_);
    TestProcess boot(kWine, {"wineboot", "--init"}, Environment());
    // Wait yields an empty optional on time-out, which also compares unequal to 0, so a hang
    // throws just as a nonzero exit does.
    if (boot.Wait(std::chrono::seconds(300)) != 0) {
        throw std::runtime_error("wineboot failed: " + boot.Stderr());
    }
    // wineserver -w returns once the server has exited; its result is ignored.
    TestProcess wait(kWineServer, {"-w"}, Environment());
    (void)wait.Wait(std::chrono::seconds(120));
}

std::vector<std::string> WinePrefix::Environment() const {
    // WINEDEBUG=-all silences Wine's debug channels, and the empty override disables the mscoree
    // and mshtml DLLs.
    return {"WINEPREFIX=" + prefix_, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="};
}

std::string WinePrefix::HostPath(const std::string& windowsPath) const {
    // Skips the drive letter, the colon and one separator, so the input must look like "X:\...";
    // "C:\\ProgramData" gives "ProgramData", and the drive letter itself is dropped.
    std::string relative = windowsPath.substr(windowsPath.find(':') + 2);
    for (char& c : relative) {
        if (c == '\\') {
            c = '/';
        }
    }
    return prefix_ + "/drive_c/" + relative;
}

std::string WinePrefix::Win64Binary(const std::string& name) {
    std::string path = std::string(TARNVEL_WIN64_BIN_DIR) + "/" + name;
    if (!std::filesystem::exists(path)) {
        throw std::runtime_error("the win64 build has no " + path + "; build the win64 preset");
    }
    return path;
}

std::unique_ptr<TestProcess> WinePrefix::Start(const std::string& program,
                                               const std::vector<std::string>& arguments) const {
    // wine64 takes the Windows program as its first argument, followed by the program's own
    // arguments.
    std::vector<std::string> wineArguments{program};
    wineArguments.insert(wineArguments.end(), arguments.begin(), arguments.end());
    return std::make_unique<TestProcess>(kWine, wineArguments, Environment());
}

int WinePrefix::Run(const std::string& program, const std::vector<std::string>& arguments,
                    std::string* output, std::chrono::milliseconds limit) const {
    auto process = Start(program, arguments);
    // Closing stdin ends programs that would otherwise wait for input until the time limit.
    process->CloseStdin();
    auto code = process->Wait(limit);
    if (output != nullptr) {
        *output = process->Stdout();
    }
    // Standard output is copied even after a time-out, but the code then becomes -1.
    return code.value_or(-1);
}

void WinePrefix::KeepAlive() {
    // Only the first call starts a process; later calls keep the same one.
    if (!keepAlive_) {
        // cmd.exe waits on its standard input, which stays open until the suite ends.
        keepAlive_ = Start("cmd", {});
    }
}

}  // namespace tarnvel::testing
