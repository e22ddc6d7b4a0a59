/*
 * Shared helpers for the emulated system programs: ASCII case folding and case-blind comparison,
 * finding a present adapter by its name or by a decimal index, and netsh-style assignment of
 * key=value and bare tokens to a fixed list of keys. The handlers parse their parameters with
 * AssignParameters and compare words with SameText before they look up an adapter with
 * FindInterface.
 */
#include "tools/winsim/program_io.h"

#include <algorithm>
#include <charconv>

namespace tarnvel::winsim_tools {

bool SameText(std::string_view a, std::string_view b) {
    // Each pair of characters is lowered separately. Only A to Z fold, so all other bytes must
    // match exactly.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return Lowered(std::string_view(&x, 1)) == Lowered(std::string_view(&y, 1));
           });
}

std::string Lowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            // 32 is the ASCII distance from 'A' to 'a'.
            c = static_cast<char>(c + 32);
        }
    }
    return lowered;
}

platform::winsim::Adapter* FindInterface(platform::winsim::MachineState& machine,
                                         const std::string& nameOrIndex) {
    // Names are tried before indexes, so an adapter named "3" wins over interface index 3.
    // Adapters that are not present are skipped both ways.
    for (platform::winsim::Adapter& adapter : machine.adapters) {
        if (adapter.present && SameText(adapter.name, nameOrIndex)) {
            return &adapter;
        }
    }
    std::uint32_t index = 0;
    auto [end, error] =
        std::from_chars(nameOrIndex.data(), nameOrIndex.data() + nameOrIndex.size(), index);
    if (error == std::errc() && end == nameOrIndex.data() + nameOrIndex.size()) {
        platform::winsim::Adapter* adapter = machine.FindAdapter(index);
        if (adapter != nullptr && adapter->present) {
            return adapter;
        }
    }
    return nullptr;
}

std::optional<std::vector<std::string>> AssignParameters(
    const std::vector<std::string>& tokens, const std::vector<std::string_view>& keys) {
    std::vector<std::string> values(keys.size());
    std::vector<bool> given(keys.size(), false);
    for (const std::string& token : tokens) {
        std::size_t equals = token.find('=');
        std::size_t slot = keys.size();
        std::string value = token;
        if (equals != std::string::npos) {
            std::string key = token.substr(0, equals);
            for (std::size_t i = 0; i < keys.size(); ++i) {
                if (SameText(keys[i], key)) {
                    slot = i;
                    value = token.substr(equals + 1);
                    break;
                }
            }
        }
        if (slot == keys.size()) {
            // A key=value token with an unknown key fails unless it holds a slash. In that case,
            // the whole token is taken as a bare value.
            if (equals != std::string::npos && token.find('/') == std::string::npos) {
                return std::nullopt;  // an unknown key
            }
            slot = static_cast<std::size_t>(std::find(given.begin(), given.end(), false) -
                                            given.begin());
            if (slot == keys.size()) {
                return std::nullopt;
            }
        }
        // A key given twice fails, as does a key named after a bare token already filled its slot.
        if (given[slot]) {
            return std::nullopt;
        }
        given[slot] = true;
        values[slot] = value;
    }
    return values;
}

}  // namespace tarnvel::winsim_tools
