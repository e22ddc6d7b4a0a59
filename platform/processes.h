#pragma once
// Child processes started hidden from a command line, their output pipes, and
// the machine's process list. Command lines are narrow strings written as on
// Windows (quoted path, arguments); the host backend splits them with the
// Microsoft C runtime's rules and finds bare program names in the system
// folder.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnvel::platform {

// GetExitCodeProcess's answer for a process that still runs.
inline constexpr std::uint32_t kStillActive = 259;

// Read end of an anonymous pipe. Closed on destruction (CloseHandle / close).
class PipeReader {
  public:
    struct Native;
    explicit PipeReader(std::unique_ptr<Native> native);
    PipeReader(PipeReader&&) noexcept;
    PipeReader& operator=(PipeReader&&) noexcept;
    ~PipeReader();

    // ReadFile: blocks until bytes arrive; 0 when the writers are gone or the
    // read fails.
    std::size_t Read(char* buffer, std::size_t capacity);

    // PeekNamedPipe: bytes that can be read now without blocking; 0 when none
    // or when the peek fails.
    std::size_t Available();

  private:
    std::unique_ptr<Native> native_;
};

// A started child: its process and primary thread handles. Closing the handle
// (destruction) never ends the child.
class ChildHandle {
  public:
    struct Native;
    explicit ChildHandle(std::unique_ptr<Native> native);
    ChildHandle(ChildHandle&&) noexcept;
    ChildHandle& operator=(ChildHandle&&) noexcept;
    ~ChildHandle();

    [[nodiscard]] std::uint32_t pid() const;

    // WaitForSingleObject: true when the child has ended within the limit.
    bool WaitForExit(std::uint32_t milliseconds);

    // GetExitCodeProcess: kStillActive while the child runs; empty when the
    // code cannot be read.
    std::optional<std::uint32_t> ExitCode();

    // TerminateProcess: ends the child; a later ExitCode() reads `exitCode`.
    bool Terminate(std::uint32_t exitCode);

  private:
    std::unique_ptr<Native> native_;
};

// What a child gets as standard output and standard error.
enum class ChildOutput {
    Inherit,        // nothing redirected (STARTF_USESTDHANDLES not set)
    SeparatePipes,  // one pipe each; a pipe that cannot be made falls back to ours
    SharedPipe,     // both streams into one pipe
};

struct ChildLaunch {
    // Program to start; empty means the first word of the command line, found
    // as CreateProcess finds it.
    std::string applicationName;
    std::string commandLine;
    // Working folder; empty means the service's own.
    std::string workingFolder;
    ChildOutput output = ChildOutput::Inherit;
    // With redirected output: give the child our standard input (true) or
    // none (false).
    bool inheritStdin = false;
    // CREATE_NO_WINDOW.
    bool noWindow = true;
};

struct LaunchedChild {
    ChildHandle process;
    // Set for the pipes that were made: stdoutPipe for SharedPipe.
    std::optional<PipeReader> stdoutPipe;
    std::optional<PipeReader> stderrPipe;
    // SeparatePipes only: the pipe could not be made and the child writes to
    // our own stream instead.
    bool stdoutPipeFailed = false;
    bool stderrPipeFailed = false;
};

struct LaunchOutcome {
    std::optional<LaunchedChild> child;
    // GetLastError of the failed start (Windows codes; the host maps errno).
    std::uint32_t error = 0;
};

// CreateProcess, hidden (SW_HIDE), with the service's environment. Pipe read
// ends are never inherited by the child.
LaunchOutcome LaunchChild(const ChildLaunch& launch);

struct ProcessEntry {
    std::uint32_t pid = 0;
    // Executable file name without folder (PROCESSENTRY32W::szExeFile).
    std::string exeName;
};

// CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS) walk; empty on failure.
std::vector<ProcessEntry> SnapshotProcesses();

// Full image path of a process (QueryFullProcessImageNameW); empty when it
// cannot be opened or queried.
std::optional<std::string> QueryProcessImagePath(std::uint32_t pid);

// OpenProcess(PROCESS_TERMINATE) and TerminateProcess; false when either fails.
bool KillProcessById(std::uint32_t pid, std::uint32_t exitCode);

// Full path of the running executable (GetModuleFileNameW, 520 characters);
// empty when it fails or does not fit.
std::string ModuleExecutablePath();

}  // namespace tarnvel::platform
