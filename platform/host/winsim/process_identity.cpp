#include "platform/host/winsim/process_identity.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace tarnvel::platform::winsim {
namespace {

struct StatFields {
    char state = '?';
    std::uint64_t startTime = 0;
};

// /proc/<pid>/stat: "pid (comm) state ppid ..."; comm may hold blanks and
// parentheses, so the fields are counted from the last ')'. Field 22 is the
// start time in clock ticks since boot.
bool ReadStat(std::int64_t pid, StatFields& fields) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!file || !std::getline(file, line)) {
        return false;
    }
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    // Fields 3 (state) to 22 (starttime) follow the command name.
    for (int number = 3; number <= 22; ++number) {
        if (!(rest >> field)) {
            return false;
        }
        if (number == 3) {
            fields.state = field.empty() ? '?' : field[0];
        }
    }
    auto [end, error] =
        std::from_chars(field.data(), field.data() + field.size(), fields.startTime);
    return error == std::errc() && end == field.data() + field.size();
}

}  // namespace

ProcessIdentity CurrentProcess() {
    return IdentityOf(static_cast<std::int64_t>(::getpid()));
}

ProcessIdentity IdentityOf(std::int64_t pid) {
    StatFields fields;
    if (pid <= 0 || !ReadStat(pid, fields)) {
        return ProcessIdentity{pid, 0};
    }
    return ProcessIdentity{pid, fields.startTime};
}

bool IsAlive(const ProcessIdentity& process) {
    StatFields fields;
    if (process.pid <= 0 || !ReadStat(process.pid, fields)) {
        return false;
    }
    return fields.startTime == process.startTime && fields.state != 'Z' && fields.state != 'X';
}

}  // namespace tarnvel::platform::winsim
