#pragma once
// The service installed as users get it: tarnvel_tunnel_service.exe and
// tarnvelctl.exe copied from the win64 build into the prefix's
// C:\Program Files\Tarnvel\, with helpers for the support log and the test
// drivers.

#include <memory>
#include <string>
#include <vector>

#include "tests/wine/wine_prefix.h"

namespace tarnvel::testing {

inline constexpr const char* kInstallFolder = "C:\\Program Files\\Tarnvel";

// Copies the product (with `drivers` from the build's wine-test-drivers
// folder and `standins` from its standins folder) into the install folder,
// or into `subfolder` below it; returns the Windows path of that folder.
std::string InstallIntoPrefix(const std::vector<std::string>& drivers = {},
                              const std::string& subfolder = "",
                              const std::vector<std::string>& standins = {});

// Host paths of a test driver and of a stand-in of the win64 build.
std::string Win64Driver(const std::string& name);
std::string Win64Standin(const std::string& name);

// The support log as the service wrote it, and its removal.
std::string ServiceLog();
void ClearServiceLog();

// The installed service in console mode; stopped with Enter on destruction.
class ConsoleServiceUnderWine {
  public:
    ConsoleServiceUnderWine();
    ~ConsoleServiceUnderWine();
    ConsoleServiceUnderWine(const ConsoleServiceUnderWine&) = delete;
    ConsoleServiceUnderWine& operator=(const ConsoleServiceUnderWine&) = delete;

    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] std::string output() const { return process_->Stdout(); }

  private:
    std::unique_ptr<TestProcess> process_;
    bool ready_ = false;
};

// Output and exit code of a program run to its end in the prefix.
struct WineRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};
WineRun RunInPrefix(const std::string& windowsProgram, const std::vector<std::string>& arguments);

}  // namespace tarnvel::testing
