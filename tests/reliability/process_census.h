#pragma once
// What a process holds, read from /proc: its children, threads and open
// files; and the processes that belong to one emulated machine.

#include <string>
#include <vector>

namespace tarnvel::testing {

struct ProcessHoldings {
    std::vector<std::string> children;  // "<pid> <executable>"
    int threads = 0;
    std::vector<std::string> openFiles;  // fd targets, sorted
};

ProcessHoldings HoldingsOf(int pid);

// "children=<n> threads=<n> fds=<n>" and, for a difference, the lists.
std::string Describe(const ProcessHoldings& holdings);

// Processes whose environment names `machineRoot` as TARNVEL_WINSIM_ROOT,
// other than this test process: the service and everything it started.
std::vector<int> ProcessesOfMachine(const std::string& machineRoot);

// The executable's file name of a process, "" when it is gone.
std::string ExecutableName(int pid);

}  // namespace tarnvel::testing
