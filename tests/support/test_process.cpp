/*
 * Spawns a program with pipes on its standard input, output and error, and collects the output
 * into two strings through non-blocking reads. Wait, Stdout, Stderr and WaitForStdout all drain
 * the pipes before answering, so the child never blocks on a full pipe while a test waits.
 * exitCode_ is set once the child has been reaped; Kill and the destructor check it so a finished
 * child is never signalled, and the destructor kills and reaps any child whose exit was not seen.
 */
#include "tests/support/test_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarnvel::testing {

// Joins the build-time TARNVEL_BIN_DIR macro with the binary's name.
std::string BinaryPath(const std::string& name) {
    return std::string(TARNVEL_BIN_DIR) + "/" + name;
}

TestProcess::TestProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& extraEnvironment) {
    // O_CLOEXEC keeps every pipe end out of the child except the dup2 copies placed on fds 0, 1
    // and 2, which do not carry the flag.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<std::string> argvStrings{program};
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argvStrings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        envStrings.emplace_back(*e);
    }
    for (const auto& extra : extraEnvironment) {
        // The name keeps its '=', so "PATH=x" removes only entries beginning with "PATH=" and
        // leaves a longer name such as "PATHEXT=..." alone.
        const std::string name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(envStrings, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        envStrings.push_back(extra);
    }
    std::vector<char*> envp;
    for (auto& e : envStrings) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    int result = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The parent keeps the write end of stdin and the read ends of the outputs; the child's ends
    // were closed above, so reads see end of file once the child exits.
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    stderrFd_ = err[0];
    if (result != 0) {
        throw std::runtime_error("posix_spawn failed for " + program);
    }
    ::fcntl(stdoutFd_, F_SETFL, O_NONBLOCK);
    ::fcntl(stderrFd_, F_SETFL, O_NONBLOCK);
}

TestProcess::~TestProcess() {
    // A child already reaped by Wait is not killed, since its pid may belong to another process by
    // then.
    if (!exitCode_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    for (int fd : {stdinFd_, stdoutFd_, stderrFd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void TestProcess::WriteStdin(const std::string& text) {
    if (stdinFd_ >= 0) {
        (void)!::write(stdinFd_, text.data(), text.size());
    }
}

void TestProcess::CloseStdin() {
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);
        stdinFd_ = -1;
    }
}

void TestProcess::Drain(bool block) {
    pollfd fds[2] = {{stdoutFd_, POLLIN, 0}, {stderrFd_, POLLIN, 0}};
    // With block set, poll waits up to 50 ms for output; without it, poll only checks. Either way
    // nothing is read when neither pipe is ready.
    if (::poll(fds, 2, block ? 50 : 0) <= 0) {
        return;
    }
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
        // The reads are non-blocking, so this loop empties the pipe and stops when read returns -1
        // with nothing left, or 0 at end of file.
        for (;;) {
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            (i == 0 ? stdout_ : stderr_).append(buffer, static_cast<size_t>(got));
        }
    }
}

std::optional<int> TestProcess::Wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exitCode_) {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // A normal exit gives the program's code; a death by signal gives 128 plus the signal,
            // e.g. SIGKILL (9) becomes 137.
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        // Draining between checks paces the loop with the 50 ms poll and empties the pipes, so a
        // child blocked on a full pipe can still finish.
        Drain(true);
    }
    // A final non-blocking drain picks up output written just before the exit.
    Drain(false);
    return exitCode_;
}

std::string TestProcess::Stdout() {
    Drain(false);
    return stdout_;
}

std::string TestProcess::Stderr() {
    Drain(false);
    return stderr_;
}

bool TestProcess::WaitForStdout(const std::string& text, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Each pass waits up to 50 ms for new output, then searches the whole collected text, so a
    // match split across two reads is still found.
    while (std::chrono::steady_clock::now() < deadline) {
        Drain(true);
        if (stdout_.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void TestProcess::Kill(int signal) {
    // The check on exitCode_ keeps a reaped, possibly reused pid from being signalled.
    if (pid_ > 0 && !exitCode_) {
        ::kill(pid_, signal);
    }
}

}  // namespace tarnvel::testing
