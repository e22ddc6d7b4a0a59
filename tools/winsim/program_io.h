#pragma once
// What the stand-in system programs share: their output streams and the
// small text rules of Windows command parsing.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/winsim/machine_state.h"

namespace tarnvel::winsim_tools {

struct ProgramIo {
    std::ostream& out;
    std::ostream& err;
};

// ASCII case-insensitive equality.
bool SameText(std::string_view a, std::string_view b);

std::string Lowered(std::string_view text);

// A present adapter by friendly name (without regard to case) or by interface
// index written in decimal; null when there is none.
platform::winsim::Adapter* FindInterface(platform::winsim::MachineState& machine,
                                         const std::string& nameOrIndex);

// netsh's way with parameters: each token is "key=value" with a known key, or
// a value for the next key not given yet, in the command's order of keys.
// Empty when a token names an unknown key or there are too many values.
std::optional<std::vector<std::string>> AssignParameters(const std::vector<std::string>& tokens,
                                                         const std::vector<std::string_view>& keys);

}  // namespace tarnvel::winsim_tools
