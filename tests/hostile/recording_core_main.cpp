// The core of the hostile-input runs: records its command line in the
// emulated machine's command log (when TARNVEL_WINSIM_COMMAND_LOG is set),
// then becomes the Xray stand-in with the same arguments.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/winsim/command_record.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    tarnvel::winsim_tools::RecordCommand("xray", arguments);
    std::vector<char*> pointers{const_cast<char*>(TARNVEL_XRAY_STANDIN)};
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    ::execv(TARNVEL_XRAY_STANDIN, pointers.data());
    std::perror("execv");
    return 127;
}
