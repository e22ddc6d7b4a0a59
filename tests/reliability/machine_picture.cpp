/*
 * Takes a picture of the emulated machine as a flat list of text lines, and compares two such
 * pictures. TakeMachinePicture turns the output of tarnvel-winsim "show all" into lines that each
 * carry their section and parent, masks counters, adds counts from the machine store, and lists
 * files under ProgramData (without the logs folder) and Windows/Temp. Compare sorts copies of both
 * lists and takes the set difference each way. Describe prints the removed lines, then the added
 * ones.
 */
#include "tests/reliability/machine_picture.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>

#include "platform/host/winsim/machine_store.h"
#include "tests/support/test_process.h"

namespace tarnvel::testing {

namespace {

namespace fs = std::filesystem;

// A bare counter value would make two pictures differ even when nothing else changed. Masking
// keeps the rest of the line compared: "change-notices=7" becomes "change-notices=(masked)".
std::string MaskCounters(std::string line) {
    static const std::regex flushes(R"(^resolver cache flushes: \d+$)");
    static const std::regex notices(R"(change-notices=\d+)");
    if (std::regex_match(line, flushes)) {
        return "resolver cache flushes: (masked)";
    }
    return std::regex_replace(line, notices, "change-notices=(masked)");
}

// Every file under `folder`, relative to the machine root.
void AddFiles(const TempMachine& machine, const std::string& folder, const std::string& skip,
              MachinePicture& picture) {
    std::error_code error;
    const fs::path base = machine.Path(folder);
    // With the error_code overloads, a missing folder adds no lines rather than throwing, and an
    // error partway through ends the walk.
    for (fs::recursive_directory_iterator it(base, error), end; !error && it != end;
         it.increment(error)) {
        const std::string relative = fs::relative(it->path(), machine.root()).string();
        // rfind at 0 is a prefix test. An empty prefix would match every path, which is why the
        // check for empty comes first.
        if (!skip.empty() && relative.rfind(skip, 0) == 0) {
            continue;
        }
        // Folders are walked but not listed, so an empty folder left behind makes no line.
        if (it->is_regular_file()) {
            picture.push_back("file " + relative);
        }
    }
}

}  // namespace

MachinePicture TakeMachinePicture(const TempMachine& machine) {
    MachinePicture picture;
    TestProcess show(BinaryPath("tarnvel-winsim"), {"show", "all"});
    show.Wait(std::chrono::seconds(30));
    // Indented lines belong to the line above them (an adapter's addresses,
    // a registry key's values): each carries its section and parent along, so
    // that the comparison can work on sorted lines.
    std::istringstream text(show.Stdout());
    std::string section;
    std::string parent;
    for (std::string line; std::getline(text, line);) {
        // For example, under "== routes IPv4", the line "X" becomes "== routes IPv4 X" and its
        // indented line "  y" becomes "== routes IPv4 X ::   y".
        if (line.rfind("==", 0) == 0) {
            section = line;
            parent.clear();
        } else if (!line.empty() && line.front() == ' ') {
            picture.push_back(section + " " + parent + " :: " + MaskCounters(line));
        } else {
            parent = line;
            picture.push_back(section + " " + MaskCounters(line));
        }
    }
    const platform::winsim::MachineState state = platform::winsim::ReadMachine();
    picture.push_back("wintun handles=" + std::to_string(state.wintunHandles.size()) +
                      " bridges=" + std::to_string(state.bridges.size()) +
                      " wfp sessions=" + std::to_string(state.wfpSessions.size()));
    AddFiles(machine, "ProgramData", "ProgramData/Tarnvel/logs", picture);
    AddFiles(machine, "Windows/Temp", "", picture);
    return picture;
}

PictureChange Compare(const MachinePicture& before, const MachinePicture& after) {
    MachinePicture sortedBefore = before;
    MachinePicture sortedAfter = after;
    std::sort(sortedBefore.begin(), sortedBefore.end());
    std::sort(sortedAfter.begin(), sortedAfter.end());
    PictureChange change;
    // set_difference needs sorted input and counts duplicates: a line present twice before and
    // once after shows once in removed.
    std::set_difference(sortedAfter.begin(), sortedAfter.end(), sortedBefore.begin(),
                        sortedBefore.end(), std::back_inserter(change.added));
    std::set_difference(sortedBefore.begin(), sortedBefore.end(), sortedAfter.begin(),
                        sortedAfter.end(), std::back_inserter(change.removed));
    return change;
}

std::string Describe(const PictureChange& change) {
    std::ostringstream out;
    for (const auto& line : change.removed) {
        out << "  - " << line << "\n";
    }
    for (const auto& line : change.added) {
        out << "  + " << line << "\n";
    }
    return out.str();
}

}  // namespace tarnvel::testing
