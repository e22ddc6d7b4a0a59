/*
 * Starts, watches and ends child processes and lists running ones on a Linux host, in the shape of
 * the Windows calls the rest of the program expects. LaunchChild spawns with posix_spawn, wires
 * stdout and stderr into pipes that it hands back as PipeReader objects, and puts the pid into a
 * ChildHandle; errno values are turned into Windows error codes. ChildHandle reaps through waitpid
 * under its mutex, so WaitForExit, ExitCode and Terminate share one reaped state. A handle dropped
 * while its child still runs leaves a thread behind to reap it. The snapshot and query functions
 * read /proc.
 */
#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/paths.h"
#include "platform/windows_command_line.h"

// environ is passed to posix_spawn, so children see every variable set in this process before the
// launch.
extern char** environ;

namespace tarnvel::platform {

// ---- PipeReader -----------------------------------------------------------

struct PipeReader::Native {
    // Owns the read end; it is -1 once it has been given up or was never opened.
    int fd = -1;
    ~Native() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

PipeReader::PipeReader(std::unique_ptr<Native> native) : native_(std::move(native)) {}
PipeReader::PipeReader(PipeReader&&) noexcept = default;
PipeReader& PipeReader::operator=(PipeReader&&) noexcept = default;
PipeReader::~PipeReader() = default;

// A return of 0 stands alike for end of file, a read error, or a missing descriptor; an
// interrupted read is retried.
std::size_t PipeReader::Read(char* buffer, std::size_t capacity) {
    if (!native_ || native_->fd < 0 || capacity == 0) {
        return 0;
    }
    for (;;) {
        ssize_t got = ::read(native_->fd, buffer, capacity);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
}

// FIONREAD reports how many bytes are waiting in the pipe right now, so a caller can read that
// much without blocking; any failure reads as 0.
std::size_t PipeReader::Available() {
    int waiting = 0;
    if (!native_ || native_->fd < 0 || ::ioctl(native_->fd, FIONREAD, &waiting) != 0) {
        return 0;
    }
    return waiting > 0 ? static_cast<std::size_t>(waiting) : 0;
}

// ---- ChildHandle ----------------------------------------------------------

struct ChildHandle::Native {
    // pid stays -1 for a handle that was never filled, and the destructor then does nothing.
    pid_t pid = -1;
    std::mutex lock;
    bool reaped = false;
    int status = 0;
    // Set by a successful Terminate, so that a later death by SIGKILL is reported with the
    // requested code instead of 128 + 9.
    std::optional<std::uint32_t> terminateCode;

    // waitpid once; true when the child has been reaped (now or before).
    bool Reap(bool block) {
        // Once the child is reaped, status is kept and waitpid is not called again, since by then
        // the pid may belong to another process.
        if (reaped) {
            return true;
        }
        for (;;) {
            pid_t got = ::waitpid(pid, &status, block ? 0 : WNOHANG);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // ECHILD means there is no such child left to wait for; it also counts as reaped so
            // that callers stop waiting.
            if (got == pid || (got < 0 && errno == ECHILD)) {
                reaped = true;
            }
            return reaped;
        }
    }

    // The destructor checks first without blocking; only a child that is still running gets a
    // detached thread that blocks in waitpid until it exits.
    ~Native() {
        if (pid <= 0 || Reap(false)) {
            return;
        }
        // A handle may be closed while the child runs on; someone must still
        // collect its exit status so no zombie is left behind.
        pid_t orphan = pid;
        std::thread([orphan] {
            int ignored = 0;
            while (::waitpid(orphan, &ignored, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
};

ChildHandle::ChildHandle(std::unique_ptr<Native> native) : native_(std::move(native)) {}
ChildHandle::ChildHandle(ChildHandle&&) noexcept = default;
ChildHandle& ChildHandle::operator=(ChildHandle&&) noexcept = default;
ChildHandle::~ChildHandle() = default;

// Returns 0 for an empty handle, for example one that was moved from.
std::uint32_t ChildHandle::pid() const {
    return native_ ? static_cast<std::uint32_t>(native_->pid) : 0;
}

bool ChildHandle::WaitForExit(std::uint32_t milliseconds) {
    if (!native_) {
        return false;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // Polling backs off from 200 µs, doubling each round up to a 5 ms cap (200, 400, 800, 1600,
    // 3200, then 5000 µs), and never sleeps past the deadline. The mutex is released while
    // sleeping, so other calls are not blocked; a timeout of 0 makes one non-blocking check.
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(native_->lock);
            if (native_->Reap(false)) {
                return true;
            }
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
}

// Returns kStillActive while the child runs and the exit status once it has exited. A signal death
// gives 128 plus the signal number, for example SIGTERM (15) gives 143, but a SIGKILL after
// Terminate gives the code passed there. A status that is neither an exit nor a signal yields
// nullopt.
std::optional<std::uint32_t> ChildHandle::ExitCode() {
    if (!native_) {
        return std::nullopt;
    }
    std::lock_guard<std::mutex> guard(native_->lock);
    if (!native_->Reap(false)) {
        return kStillActive;
    }
    const int status = native_->status;
    if (WIFEXITED(status)) {
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        if (native_->terminateCode && WTERMSIG(status) == SIGKILL) {
            return *native_->terminateCode;
        }
        return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    }
    return std::nullopt;
}

bool ChildHandle::Terminate(std::uint32_t exitCode) {
    if (!native_) {
        return false;
    }
    std::lock_guard<std::mutex> guard(native_->lock);
    // A reaped pid may already have been reused, so it is never signalled; the call returns false
    // then, as it does when kill fails.
    if (native_->reaped) {
        return false;
    }
    if (::kill(native_->pid, SIGKILL) != 0) {
        return false;
    }
    // Recorded only after kill has succeeded.
    native_->terminateCode = exitCode;
    return true;
}

// ---- Launch ---------------------------------------------------------------

namespace {

// Windows error codes for the errno values a start can fail with.
std::uint32_t WindowsErrorFor(int error) {
    switch (error) {
        case ENOENT:
            return 2;  // ERROR_FILE_NOT_FOUND
        case ENOTDIR:
            return 267;  // ERROR_DIRECTORY
        case EACCES:
        case EPERM:
            return 5;  // ERROR_ACCESS_DENIED
        case ENOEXEC:
            return 193;  // ERROR_BAD_EXE_FORMAT
        case ENOMEM:
        case EAGAIN:
            return 8;  // ERROR_NOT_ENOUGH_MEMORY
        default:
            return 31;  // ERROR_GEN_FAILURE
    }
}

// Only regular files with execute permission count, so a folder with the same name is skipped.
bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// CreateProcess's search for a bare name, reduced to what the emulated
// machine has: the system folder, with ".exe" added or dropped.
std::string ResolveProgram(const std::string& name) {
    // A name containing a slash is a path and is used as given, without any search.
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const std::string inSystem = JoinPath(SystemFolder(), name);
    if (IsExecutableFile(inSystem)) {
        return inSystem;
    }
    // Toggles the suffix: "ping" is retried as "<system>/ping.exe" and "tool.exe" as
    // "<system>/tool". The size > 4 test keeps a bare ".exe" from being stripped to nothing. When
    // neither candidate exists, the first one is returned, so the spawn fails with ENOENT, which
    // is reported as 2.
    const bool hasExe = name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0;
    const std::string other = hasExe ? inSystem.substr(0, inSystem.size() - 4) : inSystem + ".exe";
    if (IsExecutableFile(other)) {
        return other;
    }
    return inSystem;
}

struct Pipe {
    int read = -1;
    int write = -1;
    bool Open() {
        int fds[2];
        // O_CLOEXEC keeps both ends out of any child spawned at the same time. The wanted end
        // reaches this child only through dup2, which clears the flag on the copy.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return false;
        }
        read = fds[0];
        write = fds[1];
        return true;
    }
    void CloseAll() {
        for (int* fd : {&read, &write}) {
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
    }
};

// Moves the read end into a PipeReader and marks it -1 in `pipe`, so a later CloseAll leaves it
// open; a pipe that was never opened gives nullopt.
std::optional<PipeReader> AdoptReader(Pipe& pipe) {
    if (pipe.read < 0) {
        return std::nullopt;
    }
    auto native = std::make_unique<PipeReader::Native>();
    native->fd = std::exchange(pipe.read, -1);
    return PipeReader(std::move(native));
}

}  // namespace

LaunchOutcome LaunchChild(const ChildLaunch& launch) {
    LaunchOutcome outcome;
    std::vector<std::string> words = SplitWindowsCommandLine(launch.commandLine);
    // Without an application name, the first word of the command line is looked up through
    // ResolveProgram, while argv[0] stays that word as written.
    const std::string program =
        launch.applicationName.empty() ? ResolveProgram(words.front()) : launch.applicationName;

    Pipe out;
    Pipe err;
    bool outFailed = false;
    bool errFailed = false;
    // A failed separate pipe is not fatal: that stream stays inherited from this process and the
    // failure is reported through outFailed or errFailed. A shared pipe has nothing to fall back
    // to, so the launch fails.
    if (launch.output == ChildOutput::SeparatePipes) {
        outFailed = !out.Open();
        errFailed = !err.Open();
    } else if (launch.output == ChildOutput::SharedPipe && !out.Open()) {
        outcome.error = WindowsErrorFor(errno);
        return outcome;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With Inherit, all three standard handles are left as they are, stdin included.
    if (launch.output != ChildOutput::Inherit) {
        if (!launch.inheritStdin) {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        if (out.write >= 0) {
            posix_spawn_file_actions_adddup2(&actions, out.write, 1);
        }
        // SharedPipe points stderr at the same write end as stdout, so both arrive interleaved on
        // one reader.
        const int errTarget = launch.output == ChildOutput::SharedPipe ? out.write : err.write;
        if (errTarget >= 0) {
            posix_spawn_file_actions_adddup2(&actions, errTarget, 2);
        }
    }
    if (!launch.workingFolder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, launch.workingFolder.c_str());
    }
    // Only the three standard handles reach the child: a stray pipe end in a
    // child would keep another child's pump waiting forever.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    // SIGPIPE is reset to default because an ignored disposition survives exec; otherwise a child
    // writing to a closed pipe would see EPIPE errors instead of being ended.
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    // These pointers point into `words`, which must stay alive and unchanged until posix_spawn
    // returns.
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, which is why `result` is the
    // value that gets mapped.
    const int result =
        ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    // The parent closes its write ends whether or not the spawn worked. Once only the child holds
    // them, the readers see end of file when the child exits.
    for (Pipe* pipe : {&out, &err}) {
        if (pipe->write >= 0) {
            ::close(pipe->write);
            pipe->write = -1;
        }
    }
    if (result != 0) {
        out.CloseAll();
        err.CloseAll();
        outcome.error = WindowsErrorFor(result);
        return outcome;
    }

    auto native = std::make_unique<ChildHandle::Native>();
    native->pid = pid;
    // A pipe that failed to open has read -1, so its reader is nullopt.
    LaunchedChild child{ChildHandle(std::move(native)), AdoptReader(out), AdoptReader(err),
                        outFailed, errFailed};
    outcome.child.emplace(std::move(child));
    return outcome;
}

// ---- Snapshot -------------------------------------------------------------

namespace {

// One byte is left free because readlink adds no NUL; an error or an empty result gives nullopt.
std::optional<std::string> ReadLink(const std::string& path) {
    std::array<char, 4096> buffer{};
    ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
    if (length <= 0) {
        return std::nullopt;
    }
    std::string target(buffer.data(), static_cast<size_t>(length));
    // The kernel appends this suffix when the executable was deleted or replaced after the process
    // started; dropping it keeps the image name comparable.
    const std::string deleted = " (deleted)";
    if (target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
        target.resize(target.size() - deleted.size());
    }
    return target;
}

}  // namespace

std::vector<ProcessEntry> SnapshotProcesses() {
    std::vector<ProcessEntry> entries;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return entries;
    }
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        // Only all-digit entry names are processes. Entries such as "self" or "cpuinfo" fail the
        // check, and so does a parsed value of 0.
        const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid == 0) {
            continue;
        }
        const std::string base = "/proc/" + std::string(entry->d_name);
        ProcessEntry process;
        process.pid = static_cast<std::uint32_t>(pid);
        if (auto image = ReadLink(base + "/exe")) {
            // Keeps only the last path part. When there is no slash, find_last_of returns npos and
            // npos + 1 wraps to 0, which keeps the whole text.
            process.exeName = image->substr(image->find_last_of('/') + 1);
        } else {
            // Processes of other users hide their image; the short name stays.
            char name[64] = {};
            // comm holds a short name ending in a newline, which is stripped below.
            int fd = ::open((base + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                ssize_t got = ::read(fd, name, sizeof(name) - 1);
                ::close(fd);
                if (got > 0) {
                    process.exeName.assign(name, static_cast<size_t>(got));
                    while (!process.exeName.empty() && process.exeName.back() == '\n') {
                        process.exeName.pop_back();
                    }
                }
            }
        }
        entries.push_back(std::move(process));
    }
    ::closedir(proc);
    return entries;
}

std::optional<std::string> QueryProcessImagePath(std::uint32_t pid) {
    return ReadLink("/proc/" + std::to_string(pid) + "/exe");
}

// pid 0 is refused because kill(0) would signal this process's whole group. The exit code cannot
// be set on this host and is ignored.
bool KillProcessById(std::uint32_t pid, std::uint32_t /*exitCode*/) {
    return pid != 0 && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

// Empty when /proc/self/exe cannot be read.
std::string ModuleExecutablePath() {
    return ReadLink("/proc/self/exe").value_or(std::string());
}

}  // namespace tarnvel::platform
