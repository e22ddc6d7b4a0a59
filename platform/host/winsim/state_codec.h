#pragma once
// The machine state file's text form. Version 1 layout: a header line
// "tarnvel-winsim-state 1", one record per line (a record kind and its fields,
// separated by single blanks; text fields percent-encoded, "~" for empty,
// lists as comma-separated encoded items), and a last line "end <n>" with the
// number of records, so that a truncated file is recognised.

#include <optional>
#include <string>
#include <string_view>

#include "platform/host/winsim/machine_state.h"

namespace tarnvel::platform::winsim {

inline constexpr std::string_view kStateHeader = "tarnvel-winsim-state 1";

std::string EncodeMachine(const MachineState& machine);

struct DecodeResult {
    std::optional<MachineState> machine;
    std::string problem;  // why the text was refused, when it was
};

// Validates the whole text: header, every field, the trailer. Never throws.
DecodeResult DecodeMachine(std::string_view text);

}  // namespace tarnvel::platform::winsim
