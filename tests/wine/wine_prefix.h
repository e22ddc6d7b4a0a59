#pragma once
// A fresh Wine prefix for the Windows build's tests, shared by one run of the
// suite, with helpers to run the win64 binaries in it.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_process.h"

namespace tarnvel::testing {

class WinePrefix {
  public:
    // The suite's prefix, created on first use under the build folder.
    static WinePrefix& Shared();

    // Host path of a Windows path in this prefix ("C:\\ProgramData" ->
    // <prefix>/drive_c/ProgramData).
    [[nodiscard]] std::string HostPath(const std::string& windowsPath) const;

    // Host path of a binary of the win64 build.
    [[nodiscard]] static std::string Win64Binary(const std::string& name);

    // Starts a Windows program (host path or name of a Wine builtin).
    std::unique_ptr<TestProcess> Start(const std::string& program,
                                       const std::vector<std::string>& arguments) const;

    // Runs a program to its end; returns its exit code (or -1 on time-out)
    // and its standard output.
    int Run(const std::string& program, const std::vector<std::string>& arguments,
            std::string* output = nullptr,
            std::chrono::milliseconds limit = std::chrono::seconds(120)) const;

    // Wine shuts system processes (and the services they run) down when the
    // last ordinary process of the prefix exits; this keeps one alive.
    void KeepAlive();

  private:
    WinePrefix();
    [[nodiscard]] std::vector<std::string> Environment() const;

    std::string prefix_;
    std::unique_ptr<TestProcess> keepAlive_;
};

}  // namespace tarnvel::testing
