// cmd.exe /C over the host: the command after /C runs as the program it
// names, looked up in the system folder as cmd looks a bare name up on the
// path, with the arguments the Microsoft C runtime would give it.

#include <unistd.h>

#include <filesystem>

#include "platform/paths.h"
#include "platform/windows_command_line.h"
#include "tools/winsim/system_programs.h"

namespace tarnvel::winsim_tools {
namespace {

// The file in the system folder whose name is `name` or `name`.exe, without
// regard to case; empty when there is none.
std::string FindSystemProgram(const std::string& name) {
    if (name.find_first_of("/\\:") != std::string::npos) {
        return {};
    }
    std::error_code error;
    std::filesystem::path folder = platform::SystemFolder();
    std::string exact;
    std::string withExtension;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::string file = entry.path().filename().string();
        if (SameText(file, name)) {
            exact = entry.path().string();
        } else if (SameText(file, name + ".exe")) {
            withExtension = entry.path().string();
        }
    }
    // cmd tries the extensions of PATHEXT before the bare name.
    return withExtension.empty() ? exact : withExtension;
}

}  // namespace

int RunCmd(const std::vector<std::string>& arguments, ProgramIo io) {
    if (arguments.empty() || !(SameText(arguments[0], "/c") || SameText(arguments[0], "/k"))) {
        return 0;  // an interactive interpreter without input ends at once
    }
    std::vector<std::string> command(arguments.begin() + 1, arguments.end());
    if (command.empty()) {
        return 0;
    }
    // The text after /C becomes the child's command line, split anew.
    std::vector<std::string> argv =
        platform::SplitWindowsCommandLine(platform::JoinWindowsCommandLine(command));
    std::string program = FindSystemProgram(argv[0]);
    if (program.empty()) {
        io.err << "'" << argv[0]
               << "' is not recognized as an internal or external command,\n"
                  "operable program or batch file.\n";
        return 1;
    }
    std::vector<char*> pointers;
    for (std::string& argument : argv) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    io.out.flush();
    io.err.flush();
    ::execv(program.c_str(), pointers.data());
    io.err << "The system cannot execute the specified program.\n";
    return 1;
}

}  // namespace tarnvel::winsim_tools
