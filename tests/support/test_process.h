#pragma once
// Runs a program of the build as a real child process for end-to-end tests.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tarnvel::testing {

// Path of a product or tool binary in the build's bin folder.
std::string BinaryPath(const std::string& name);

class TestProcess {
  public:
    // Starts `program` with `arguments`; the environment is this process's
    // plus `extraEnvironment` ("NAME=value"). Standard output and error are
    // collected; standard input is a pipe.
    TestProcess(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& extraEnvironment = {});
    ~TestProcess();
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    void WriteStdin(const std::string& text);
    void CloseStdin();

    // Waits for the exit; empty on time-out. A signal death gives 128 + signal.
    std::optional<int> Wait(std::chrono::milliseconds limit);

    // Everything the child has written to standard output so far.
    std::string Stdout();
    std::string Stderr();

    // Waits until standard output contains `text`.
    bool WaitForStdout(const std::string& text, std::chrono::milliseconds limit);

    void Kill(int signal);
    [[nodiscard]] int pid() const { return pid_; }

  private:
    void Drain(bool block);

    int pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int stderrFd_ = -1;
    std::string stdout_;
    std::string stderr_;
    std::optional<int> exitCode_;
};

}  // namespace tarnvel::testing
