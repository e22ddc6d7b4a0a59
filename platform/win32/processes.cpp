/*
 * Runs and inspects processes on Windows. It launches a child with standard output and error
 * optionally sent into anonymous pipes, reads those pipes, and waits for, queries and terminates
 * the child. It also lists, locates and kills other processes by id. PipeReader and ChildHandle
 * keep their handles in a Native struct of UniqueHandles behind a unique_ptr. That makes them
 * move-only, a moved-from object answers 0, false or nullopt, and destruction closes the handles.
 * LaunchChild builds both, through AdoptReader and a filled ChildHandle::Native.
 */
#include "platform/processes.h"

// windows.h comes before the headers that build on it.
#include "platform/win32/windows_api.h"

#include <tlhelp32.h>

#include <vector>

#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace tarnvel::platform {

using win32::UniqueHandle;

// ---- PipeReader -----------------------------------------------------------

struct PipeReader::Native {
    UniqueHandle handle;
};

PipeReader::PipeReader(std::unique_ptr<Native> native) : native_(std::move(native)) {}
PipeReader::PipeReader(PipeReader&&) noexcept = default;
PipeReader& PipeReader::operator=(PipeReader&&) noexcept = default;
PipeReader::~PipeReader() = default;

// ReadFile.
std::size_t PipeReader::Read(char* buffer, std::size_t capacity) {
    // Returns 0 alike for a missing handle, an empty buffer, a failed read or the end of the pipe,
    // so 0 carries no reason.
    if (!native_ || !native_->handle.valid() || capacity == 0) {
        return 0;
    }
    DWORD got = 0;
    // ReadFile counts in a DWORD; a request above 0x7FFFFFFF bytes is cut to that, so 3 GiB asks
    // for 2147483647.
    const DWORD want = capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(capacity);
    // Synchronous: with no OVERLAPPED this blocks until some data arrives or the write ends close.
    if (!ReadFile(native_->handle.get(), buffer, want, &got, nullptr)) {
        return 0;
    }
    return got;
}

// PeekNamedPipe.
std::size_t PipeReader::Available() {
    DWORD waiting = 0;
    // Counts bytes waiting without taking them, so a caller can check before a Read that would
    // block; 0 also comes back on error.
    if (!native_ || !native_->handle.valid() ||
        !PeekNamedPipe(native_->handle.get(), nullptr, 0, nullptr, &waiting, nullptr)) {
        return 0;
    }
    return waiting;
}

// ---- ChildHandle ----------------------------------------------------------

struct ChildHandle::Native {
    UniqueHandle process;
    UniqueHandle thread;
    DWORD pid = 0;
};

ChildHandle::ChildHandle(std::unique_ptr<Native> native) : native_(std::move(native)) {}
ChildHandle::ChildHandle(ChildHandle&&) noexcept = default;
ChildHandle& ChildHandle::operator=(ChildHandle&&) noexcept = default;
ChildHandle::~ChildHandle() = default;

std::uint32_t ChildHandle::pid() const {
    return native_ ? native_->pid : 0;
}

// WaitForSingleObject.
bool ChildHandle::WaitForExit(std::uint32_t milliseconds) {
    // False on timeout as well as on a failed wait or a missing handle.
    return native_ && native_->process.valid() &&
           WaitForSingleObject(native_->process.get(), milliseconds) == WAIT_OBJECT_0;
}

// GetExitCodeProcess.
std::optional<std::uint32_t> ChildHandle::ExitCode() {
    DWORD code = 0;
    // While the child still runs GetExitCodeProcess succeeds with STILL_ACTIVE, so a value here
    // does not by itself mean the child has exited.
    if (!native_ || !native_->process.valid() ||
        !GetExitCodeProcess(native_->process.get(), &code)) {
        return std::nullopt;
    }
    return code;
}

// TerminateProcess.
bool ChildHandle::Terminate(std::uint32_t exitCode) {
    return native_ && native_->process.valid() &&
           TerminateProcess(native_->process.get(), exitCode) != FALSE;
}

// ---- Launch ---------------------------------------------------------------

namespace {

// CreatePipe with an inheritable write end; the read end is made
// non-inheritable with SetHandleInformation.
bool MakeChildPipe(UniqueHandle& read, UniqueHandle& write) {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(attributes);
    // Both ends are created inheritable; the read end is cleared below so the child never holds a
    // read end.
    attributes.bInheritHandle = TRUE;
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    // On failure read and write keep their previous contents; a size of 0 takes the system's
    // default buffer size.
    if (!CreatePipe(&readEnd, &writeEnd, &attributes, 0)) {
        return false;
    }
    read.Reset(readEnd);
    write.Reset(writeEnd);
    SetHandleInformation(read.get(), HANDLE_FLAG_INHERIT, 0);
    return true;
}

// An empty handle, as left by a failed or skipped pipe, gives nullopt; otherwise the handle moves
// into the reader and read is left empty.
std::optional<PipeReader> AdoptReader(UniqueHandle& read) {
    if (!read.valid()) {
        return std::nullopt;
    }
    auto native = std::make_unique<PipeReader::Native>();
    native->handle.Reset(read.Release());
    return PipeReader(std::move(native));
}

}  // namespace

// CreateProcessW (the narrow command line is UTF-8 inside the service and is
// widened here, which keeps non-ANSI paths intact).
LaunchOutcome LaunchChild(const ChildLaunch& launch) {
    LaunchOutcome outcome;
    UniqueHandle outRead;
    UniqueHandle outWrite;
    UniqueHandle errRead;
    UniqueHandle errWrite;
    bool outFailed = false;
    bool errFailed = false;

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    bool inherit = false;

    // Inherit leaves the standard handles to CreateProcessW's default and turns handle inheritance
    // off.
    if (launch.output != ChildOutput::Inherit) {
        // With separate pipes a failed pipe is only recorded in outFailed or errFailed, and that
        // stream falls back to the service's own handle below; any other redirecting mode fails
        // the launch when its single pipe cannot be made.
        if (launch.output == ChildOutput::SeparatePipes) {
            outFailed = !MakeChildPipe(outRead, outWrite);
            errFailed = !MakeChildPipe(errRead, errWrite);
        } else if (!MakeChildPipe(outRead, outWrite)) {
            outcome.error = GetLastError();
            return outcome;
        }
        startup.dwFlags |= STARTF_USESTDHANDLES;
        // Standard input is either the service's own or none at all.
        startup.hStdInput = launch.inheritStdin ? GetStdHandle(STD_INPUT_HANDLE) : nullptr;
        startup.hStdOutput = outWrite.valid() ? outWrite.get() : GetStdHandle(STD_OUTPUT_HANDLE);
        // SharedPipe sends standard error into the same write end as output, so both arrive
        // through one reader.
        if (launch.output == ChildOutput::SharedPipe) {
            startup.hStdError = outWrite.get();
        } else {
            startup.hStdError = errWrite.valid() ? errWrite.get() : GetStdHandle(STD_ERROR_HANDLE);
        }
        // Inheritance must be on for the child to receive the pipe write ends.
        inherit = true;
    }

    std::wstring application = win32::Widen(launch.applicationName);
    std::wstring commandLine = win32::Widen(launch.commandLine);
    std::wstring folder = win32::Widen(launch.workingFolder);
    // CreateProcessW may modify the command line in place, so it gets a writable, nul-terminated
    // copy rather than the wstring's buffer.
    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');

    PROCESS_INFORMATION info{};
    // An empty application name passes null, so the program comes from the command line's first
    // token. An empty folder passes null and keeps the service's current folder. The null
    // environment gives the child the service's own block.
    const BOOL started = CreateProcessW(application.empty() ? nullptr : application.c_str(),
                                        writable.data(), nullptr, nullptr, inherit ? TRUE : FALSE,
                                        launch.noWindow ? CREATE_NO_WINDOW : 0, nullptr,
                                        folder.empty() ? nullptr : folder.c_str(), &startup, &info);
    // On failure the local UniqueHandles close every pipe end on return, and outcome carries only
    // the error.
    if (!started) {
        outcome.error = GetLastError();
        return outcome;
    }
    // Our copies of the write ends go, so a pump sees the end when the child
    // (and whatever it passed them on to) has gone.
    outWrite.Reset();
    errWrite.Reset();

    auto native = std::make_unique<ChildHandle::Native>();
    // The thread handle is kept alongside the process handle; both close with the ChildHandle.
    native->process.Reset(info.hProcess);
    native->thread.Reset(info.hThread);
    native->pid = info.dwProcessId;
    // AdoptReader yields nullopt for a stream with no pipe, as under Inherit or after a failed
    // separate pipe.
    LaunchedChild child{ChildHandle(std::move(native)), AdoptReader(outRead), AdoptReader(errRead),
                        outFailed, errFailed};
    outcome.child.emplace(std::move(child));
    return outcome;
}

// ---- Snapshot -------------------------------------------------------------

// CreateToolhelp32Snapshot, Process32FirstW / Process32NextW.
std::vector<ProcessEntry> SnapshotProcesses() {
    std::vector<ProcessEntry> entries;
    // On failure an empty list is returned, the same as a snapshot with no entries.
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) {
        return entries;
    }
    PROCESSENTRY32W entry{};
    // dwSize must be set before Process32FirstW, or the call fails.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        // szExeFile holds the executable's file name, not its full path.
        entries.push_back({entry.th32ProcessID, win32::Narrow(entry.szExeFile)});
    }
    return entries;
}

// OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION), QueryFullProcessImageNameW.
std::optional<std::string> QueryProcessImagePath(std::uint32_t pid) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) {
        return std::nullopt;
    }
    wchar_t buffer[520] = {};
    // length goes in as the buffer size in characters and comes back as the characters written,
    // without the nul; a longer path makes the query fail and gives nullopt.
    DWORD length = 520;
    if (!QueryFullProcessImageNameW(process.get(), 0, buffer, &length)) {
        return std::nullopt;
    }
    return win32::Narrow(std::wstring_view(buffer, length));
}

// OpenProcess(PROCESS_TERMINATE), TerminateProcess.
bool KillProcessById(std::uint32_t pid, std::uint32_t exitCode) {
    UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
    return process.valid() && TerminateProcess(process.get(), exitCode) != FALSE;
}

// GetModuleFileNameW into 520 characters.
std::string ModuleExecutablePath() {
    wchar_t buffer[520] = {};
    const DWORD length = GetModuleFileNameW(nullptr, buffer, 520);
    // A return equal to the buffer size means the path was cut short, so both that and a failure
    // give an empty string.
    if (length == 0 || length >= 520) {
        return std::string();
    }
    return win32::Narrow(std::wstring_view(buffer, length));
}

}  // namespace tarnvel::platform
