#include "tests/wine/installed_service.h"

#include <filesystem>
#include <stdexcept>

#include "tests/support/temp_machine.h"

namespace tarnvel::testing {
namespace {

using namespace std::chrono_literals;

const char kLogPath[] = "C:\\ProgramData\\Tarnvel\\logs\\tunnel.log";

// The copy keeps the source file name and overwrites an existing target.
void CopyInto(const std::string& source, const std::string& folder) {
    const std::filesystem::path target =
        std::filesystem::path(folder) / std::filesystem::path(source).filename();
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
}

// A file of the win64 build outside bin/ (test drivers, stand-ins).
std::string Win64BuildFile(const std::string& folder, const std::string& name) {
    // The folder is a sibling of the bin directory: for a bin dir ending in win64/bin and folder
    // "standins", the path is win64/standins/<name>.
    const std::filesystem::path path =
        std::filesystem::path(TARNVEL_WIN64_BIN_DIR).parent_path() / folder / name;
    if (!std::filesystem::exists(path)) {
        throw std::runtime_error("the win64 build has no " + path.string() +
                                 "; build the win64 preset");
    }
    return path.string();
}

}  // namespace

std::string Win64Driver(const std::string& name) {
    return Win64BuildFile("wine-test-drivers", name);
}

std::string Win64Standin(const std::string& name) {
    return Win64BuildFile("standins", name);
}

std::string InstallIntoPrefix(const std::vector<std::string>& drivers, const std::string& subfolder,
                              const std::vector<std::string>& standins) {
    // A subfolder "x" gives "C:\Program Files\Tarnvel\x", which is created on the host side if
    // missing.
    std::string folder = kInstallFolder;
    if (!subfolder.empty()) {
        folder += "\\" + subfolder;
    }
    const std::string hostFolder = WinePrefix::Shared().HostPath(folder);
    std::filesystem::create_directories(hostFolder);
    for (const char* product : {"tarnvel_tunnel_service.exe", "tarnvelctl.exe"}) {
        CopyInto(WinePrefix::Win64Binary(product), hostFolder);
    }
    for (const std::string& driver : drivers) {
        CopyInto(Win64Driver(driver), hostFolder);
    }
    for (const std::string& standin : standins) {
        CopyInto(Win64Standin(standin), hostFolder);
    }
    return folder;
}

std::string ServiceLog() {
    return ReadFileOrEmpty(WinePrefix::Shared().HostPath(kLogPath));
}

// A log that does not exist is not an error here: remove then just returns false.
void ClearServiceLog() {
    std::filesystem::remove(WinePrefix::Shared().HostPath(kLogPath));
}

// The constructor does not throw when the prompt never appears within 60 s; callers must check
// ready() before using the service.
ConsoleServiceUnderWine::ConsoleServiceUnderWine() {
    const std::string folder = InstallIntoPrefix();
    process_ = WinePrefix::Shared().Start(folder + "\\tarnvel_tunnel_service.exe", {"--console"});
    ready_ = process_->WaitForStdout("Press Enter to stop...", 60s);
}

// Enter is the console-mode stop request; a service still running after 60 s is killed with signal
// 9 and given 10 s more to go.
ConsoleServiceUnderWine::~ConsoleServiceUnderWine() {
    process_->WriteStdin("\n");
    if (!process_->Wait(60s)) {
        process_->Kill(9);
        (void)process_->Wait(10s);
    }
}

// Standard input is closed first, so a program that reads it gets end of input instead of blocking
// until the 120 s wait ends; exitCode is -1 when Wait yields no value.
WineRun RunInPrefix(const std::string& windowsProgram, const std::vector<std::string>& arguments) {
    auto process = WinePrefix::Shared().Start(windowsProgram, arguments);
    process->CloseStdin();
    WineRun run;
    run.exitCode = process->Wait(120s).value_or(-1);
    run.out = process->Stdout();
    run.err = process->Stderr();
    return run;
}

}  // namespace tarnvel::testing
