/*
 * Reads /proc to describe one process and to find the processes of one emulated machine. AllPids
 * lists the all-digit entries under /proc. HoldingsOf runs ParentOf over every one of them to find
 * direct children, counts the entries under task as threads, and resolves each fd link into a
 * sorted list. ProcessesOfMachine scans each process's NUL-separated environment for an exact
 * TARNVEL_WINSIM_ROOT entry. A process that ends between listing and reading gives empty text, -1
 * or an empty name rather than an exception.
 */
#include "tests/reliability/process_census.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarnvel::testing {

namespace {

namespace fs = std::filesystem;

std::vector<int> AllPids() {
    std::vector<int> pids;
    std::error_code error;
    // The error_code overload keeps a failed /proc listing from throwing; the loop then runs zero
    // times and the list comes back empty.
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names are processes, so entries like "self" fail here; the emptiness
        // check is needed because find_first_not_of on "" also returns npos.
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
            pids.push_back(std::stoi(name));
        }
    }
    return pids;
}

// The parent from /proc/<pid>/stat: the field after the command name, which
// may itself hold blanks and parentheses.
int ParentOf(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // rfind takes the last ')', so a command name holding parentheses still leaves only the state
    // and parent after it: "42 (a) b) S 7 ..." gives state "S" and parent 7.
    const std::size_t close = text.rfind(')');
    // A stat file that could not be read, for example because the process ended, holds no ')' and
    // gives -1, which matches no real pid.
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    int parent = -1;
    rest >> state >> parent;
    return parent;
}

}  // namespace

std::string ExecutableName(int pid) {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    // A failed readlink, such as for a process that is gone, gives the empty name.
    return error ? "" : exe.filename().string();
}

ProcessHoldings HoldingsOf(int pid) {
    ProcessHoldings holdings;
    // Children are found by asking every process for its parent, so only direct children count,
    // not grandchildren.
    for (int candidate : AllPids()) {
        if (ParentOf(candidate) == pid) {
            holdings.children.push_back(std::to_string(candidate) + " " +
                                        ExecutableName(candidate));
        }
    }
    const std::string base = "/proc/" + std::to_string(pid);
    // One error_code serves both listings; neither throws, and a missing task or fd directory just
    // leaves zero threads or no files.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(base + "/task", error)) {
        (void)entry;
        ++holdings.threads;
    }
    for (const auto& entry : fs::directory_iterator(base + "/fd", error)) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(entry.path(), linkError);
        // An fd whose link cannot be read is kept as "?", so it still counts toward the number of
        // open files.
        holdings.openFiles.push_back(linkError ? "?" : target.string());
    }
    // Sorting drops the fd order, so two readings compare equal by plain vector equality when they
    // name the same targets.
    std::sort(holdings.openFiles.begin(), holdings.openFiles.end());
    return holdings;
}

std::string Describe(const ProcessHoldings& holdings) {
    std::ostringstream out;
    out << "children=" << holdings.children.size() << " threads=" << holdings.threads
        << " fds=" << holdings.openFiles.size();
    for (const auto& child : holdings.children) {
        out << "\n  child " << child;
    }
    for (const auto& file : holdings.openFiles) {
        out << "\n  fd -> " << file;
    }
    return out.str();
}

std::vector<int> ProcessesOfMachine(const std::string& machineRoot) {
    const std::string marker = "TARNVEL_WINSIM_ROOT=" + machineRoot;
    std::vector<int> pids;
    for (int pid : AllPids()) {
        // Skipped so that the caller is never listed among the machine's processes.
        if (pid == ::getpid()) {
            continue;
        }
        std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
        std::string variable;
        // environ holds NUL-separated NAME=value entries; comparing the whole entry keeps a root
        // such as /tmp/m1 from matching /tmp/m10.
        while (std::getline(environ, variable, '\0')) {
            if (variable == marker) {
                pids.push_back(pid);
                break;
            }
        }
    }
    return pids;
}

}  // namespace tarnvel::testing
