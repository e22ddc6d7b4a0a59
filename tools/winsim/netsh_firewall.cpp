// netsh advfirewall firewall add|delete|show rule: Windows Firewall rules by
// name. Windows allows several rules of one name; delete removes them all.

#include <algorithm>

#include "platform/host/winsim/machine_store.h"
#include "tools/winsim/netsh_parts.h"

namespace tarnvel::winsim_tools {
namespace {

using platform::winsim::FirewallRule;
using platform::winsim::MachineState;

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

// These are the only keys a rule setting may use, and they are matched in any case.
constexpr std::string_view kKnownKeys[] = {
    "name",     "dir",           "action",         "program",   "service",   "description",
    "enable",   "profile",       "localip",        "remoteip",  "localport", "remoteport",
    "protocol", "interfacetype", "rmtcomputergrp", "rmtusrgrp", "edge",      "security"};

bool KnownKey(std::string_view key) {
    return std::any_of(std::begin(kKnownKeys), std::end(kKnownKeys),
                       [&](std::string_view known) { return SameText(known, key); });
}

// "key=value" tokens; empty when one is not of that form or names an unknown
// key.
std::optional<std::vector<std::pair<std::string, std::string>>> ReadSettings(
    const std::vector<std::string>& tokens) {
    // Keys are stored lowered so that lookups can use lowercase literals, while values keep their
    // case. A token such as "=x" or "foo=1" rejects the whole command. Repeated keys are all kept.
    std::vector<std::pair<std::string, std::string>> settings;
    for (const std::string& token : tokens) {
        std::size_t equals = token.find('=');
        if (equals == std::string::npos || equals == 0 || !KnownKey(token.substr(0, equals))) {
            return std::nullopt;
        }
        settings.emplace_back(Lowered(token.substr(0, equals)), token.substr(equals + 1));
    }
    return settings;
}

// Returns the first value for the key, or empty text when the key is absent, so a missing setting
// and an empty one look the same.
std::string Setting(const std::vector<std::pair<std::string, std::string>>& settings,
                    std::string_view key) {
    for (const auto& [name, value] : settings) {
        if (name == key) {
            return value;
        }
    }
    return {};
}

// Case-blind membership test; unlike the DNS helper, it does not accept an empty value.
bool OneOf(const std::string& value, std::initializer_list<const char*> choices) {
    return std::any_of(choices.begin(), choices.end(),
                       [&](const char* choice) { return SameText(value, choice); });
}

// A rule matches when its name matches ("all" matches every rule) and every
// other given setting equals the rule's.
bool Matches(const FirewallRule& rule,
             const std::vector<std::pair<std::string, std::string>>& filter) {
    // An empty filter matches every rule, so "show rule" with no settings lists them all.
    for (const auto& [key, value] : filter) {
        if (key == "name") {
            if (!SameText(value, "all") && !SameText(value, rule.name)) {
                return false;
            }
        } else if (!SameText(Setting(rule.settings, key), value)) {
            return false;
        }
    }
    return true;
}

// Appends a new rule even when one of that name exists. name, dir and action are required; dir
// must be in or out, and action must be allow, block or bypass. These messages go to out, not err.
int AddRule(const std::vector<std::pair<std::string, std::string>>& settings, ProgramIo io) {
    std::string name = Setting(settings, "name");
    std::string dir = Setting(settings, "dir");
    std::string action = Setting(settings, "action");
    if (name.empty() || dir.empty() || action.empty()) {
        io.out << "One or more essential parameters were not entered.\n"
                  "Verify the required parameters, and reenter them.\n";
        return kFailure;
    }
    if (!OneOf(dir, {"in", "out"}) || !OneOf(action, {"allow", "block", "bypass"})) {
        io.out << "A specified value is not valid.\n";
        return kFailure;
    }
    return ChangeMachine([&](MachineState& machine) {
        // The name goes in its own field. The other settings keep their given order and lowered
        // keys, which ShowRules prints as stored.
        FirewallRule rule{name, {}};
        for (const auto& setting : settings) {
            if (setting.first != "name") {
                rule.settings.push_back(setting);
            }
        }
        machine.firewallRules.push_back(std::move(rule));
        io.out << "Ok.\n\n";
        return kSuccess;
    });
}

// A name is required. "name=all" together with other settings deletes every rule matching those
// settings, and the count removed is printed.
int DeleteRules(const std::vector<std::pair<std::string, std::string>>& settings, ProgramIo io) {
    if (Setting(settings, "name").empty()) {
        io.out << "One or more essential parameters were not entered.\n"
                  "Verify the required parameters, and reenter them.\n";
        return kFailure;
    }
    return ChangeMachine([&](MachineState& machine) {
        std::size_t removed = std::erase_if(machine.firewallRules, [&](const FirewallRule& rule) {
            return Matches(rule, settings);
        });
        if (removed == 0) {
            io.out << "\nNo rules match the specified criteria.\n\n";
            return kFailure;
        }
        io.out << "\nDeleted " << removed << " rule(s).\nOk.\n\n";
        return kSuccess;
    });
}

int ShowRules(const std::vector<std::pair<std::string, std::string>>& settings, ProgramIo io) {
    // Works on a copy of the machine and never saves it.
    MachineState machine = platform::winsim::ReadMachine();
    int shown = 0;
    for (const FirewallRule& rule : machine.firewallRules) {
        if (!Matches(rule, settings)) {
            continue;
        }
        io.out << "\nRule Name:                            " << rule.name << "\n"
               << "----------------------------------------------------------------------\n";
        for (const auto& [key, value] : rule.settings) {
            io.out << key << ": " << value << "\n";
        }
        ++shown;
    }
    // As with delete, finding no match is a failing exit.
    if (shown == 0) {
        io.out << "No rules match the specified criteria.\n";
        return kFailure;
    }
    io.out << "Ok.\n\n";
    return kSuccess;
}

}  // namespace

int RunNetshFirewall(const std::vector<std::string>& tokens, ProgramIo io) {
    // tokens[0] is the verb and tokens[1] must be "rule". Settings are parsed before the verb is
    // checked, so an unknown verb with a bad setting reports an invalid value, not an unknown
    // command.
    if (tokens.size() < 2 || !SameText(tokens[1], "rule")) {
        io.out << "The following command was not found: advfirewall firewall"
               << (tokens.empty() ? "" : " " + tokens[0]) << ".\n";
        return kFailure;
    }
    auto settings = ReadSettings(std::vector<std::string>(tokens.begin() + 2, tokens.end()));
    if (!settings) {
        io.out << "A specified value is not valid.\n";
        return kFailure;
    }
    std::string verb = Lowered(tokens[0]);
    if (verb == "add") {
        return AddRule(*settings, io);
    }
    if (verb == "delete") {
        return DeleteRules(*settings, io);
    }
    if (verb == "show") {
        return ShowRules(*settings, io);
    }
    io.out << "The following command was not found: advfirewall firewall " << tokens[0]
           << " rule.\n";
    return kFailure;
}

}  // namespace tarnvel::winsim_tools
