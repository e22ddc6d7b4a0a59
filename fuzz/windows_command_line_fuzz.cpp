// The command-line splitter must never crash, and quoting must round-trip:
// joining the split arguments and splitting again gives the same arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/windows_command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    auto arguments = tarnvel::platform::SplitWindowsCommandLine(line);
    auto rejoined = tarnvel::platform::JoinWindowsCommandLine(arguments);
    if (!arguments.empty() && !arguments.front().empty() &&
        tarnvel::platform::SplitWindowsCommandLine(rejoined) != arguments) {
        std::abort();
    }
    return 0;
}
