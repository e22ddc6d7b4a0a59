// One program, several names: run as netsh, route, ipconfig or cmd (with or
// without .exe, any case) it stands in for that Windows program; under any
// other name it is the inspector tarnvel-winsim.

#include <unistd.h>

#include <array>
#include <iostream>
#include <string>
#include <vector>

#include "tools/winsim/command_record.h"
#include "tools/winsim/inspector.h"
#include "tools/winsim/system_programs.h"

namespace {

std::string ProgramName(const char* argv0) {
    std::string name = argv0 == nullptr ? "" : argv0;
    std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) {
        name = name.substr(slash + 1);
    }
    name = tarnvel::winsim_tools::Lowered(name);
    if (name.ends_with(".exe")) {
        name.resize(name.size() - 4);
    }
    return name;
}

std::string SelfPath() {
    std::array<char, 4096> buffer{};
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : "";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    tarnvel::winsim_tools::ProgramIo io{std::cout, std::cerr};
    std::string name = ProgramName(argc > 0 ? argv[0] : nullptr);
    if (name == "netsh" || name == "route" || name == "ipconfig" || name == "cmd") {
        tarnvel::winsim_tools::RecordCommand(name, arguments);
    }
    if (name == "netsh") {
        return tarnvel::winsim_tools::RunNetsh(arguments, io);
    }
    if (name == "route") {
        return tarnvel::winsim_tools::RunRoute(arguments, io);
    }
    if (name == "ipconfig") {
        return tarnvel::winsim_tools::RunIpconfig(arguments, io);
    }
    if (name == "cmd") {
        return tarnvel::winsim_tools::RunCmd(arguments, io);
    }
    return tarnvel::winsim_tools::RunInspector(arguments, SelfPath(), io);
}
