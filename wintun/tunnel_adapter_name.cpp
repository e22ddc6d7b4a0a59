/*
 * Decides which network adapters carry the tunnel name and which of several wins.
 * IsTunnelAdapterName accepts the bare name, or the name followed by one space and digits.
 * ChooseTunnelAdapter returns the bare name's position at once, and otherwise the position of the
 * smallest number. FindTunnelAdapterName applies this rule to the friendly names in the system's
 * adapter list.
 */
#include "wintun/tunnel_adapter_name.h"

#include "platform/ip_helper.h"

namespace tarnvel::wintun {
namespace {

bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// The digits of "Tarnvel <n>" without leading zeros ("0" for zero), so that
// numbers of any length compare by length first, then as text.
std::string_view Number(std::string_view name) {
    // Only called on names that passed IsTunnelAdapterName and are not the bare name, so skipping
    // the name and its space stays in range.
    std::string_view digits = name.substr(kTunnelAdapterName.size() + 1);
    while (digits.size() > 1 && digits.front() == '0') {
        digits.remove_prefix(1);
    }
    return digits;
}

// For example, "9" is less than "10" because it is shorter, while "12" and "13" compare as text.
bool NumberLess(std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

bool IsTunnelAdapterName(std::string_view name) {
    if (!name.starts_with(kTunnelAdapterName)) {
        return false;
    }
    std::string_view rest = name.substr(kTunnelAdapterName.size());
    if (rest.empty()) {
        return true;
    }
    if (rest.size() < 2 || rest.front() != ' ') {
        return false;
    }
    for (char c : rest.substr(1)) {
        if (!IsAsciiDigit(c)) {
            return false;
        }
    }
    return true;
}

std::optional<std::size_t> ChooseTunnelAdapter(const std::vector<std::string>& names) {
    std::optional<std::size_t> winner;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (!IsTunnelAdapterName(name)) {
            continue;
        }
        if (name == kTunnelAdapterName) {
            return i;
        }
        // The strict less keeps the first of equal numbers. "Tarnvel 02" and "Tarnvel 2" both
        // reduce to "2", so whichever came first stays.
        if (!winner || NumberLess(Number(name), Number(names[*winner]))) {
            winner = i;
        }
    }
    return winner;
}

std::string FindTunnelAdapterName() {
    std::optional<std::vector<platform::AdapterInfo>> adapters = platform::ListAdapters();
    if (!adapters) {
        return {};
    }
    std::vector<std::string> names;
    names.reserve(adapters->size());
    for (const platform::AdapterInfo& adapter : *adapters) {
        names.push_back(adapter.friendlyName);
    }
    std::optional<std::size_t> winner = ChooseTunnelAdapter(names);
    return winner ? names[*winner] : std::string();
}

}  // namespace tarnvel::wintun
