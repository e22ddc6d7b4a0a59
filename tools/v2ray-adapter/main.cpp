// Puts Debian's v2ray (4.34) behind the Xray command lines the service uses:
//   -config <file>                          -> v2ray -config <file>
//   run -test -config <file>                -> v2ray -test -config <file>
//   api statsquery -server=<address>        -> v2ctl api, printed as Xray's JSON
//   api statsquery -s <address> -pattern ""    (same)
// v2ctl prints protobuf text ("stat: < name: "..." value: N >"); the
// statistics are converted to {"stat": [{"name": ..., "value": N}, ...]},
// one member per line. TARNVEL_V2RAY_BIN names another folder for the two
// programs (default /usr/bin).

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Program(const char* name) {
    const char* folder = std::getenv("TARNVEL_V2RAY_BIN");
    return std::string(folder != nullptr ? folder : "/usr/bin") + "/" + name;
}

[[noreturn]] void Exec(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::perror("execv");
    std::_Exit(127);
}

// Runs v2ctl without a shell and returns what it printed; the exit status
// goes to `status`.
std::string Capture(const std::vector<std::string>& words, int& status) {
    int fds[2];
    if (::pipe(fds) != 0) {
        status = 1;
        return "";
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        Exec(words);
    }
    ::close(fds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof(buffer))) > 0;) {
        output.append(buffer, static_cast<size_t>(got));
    }
    ::close(fds[0]);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 1;
    return output;
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    const size_t last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

int Query(const std::string& address) {
    int status = 0;
    const std::string text = Capture({Program("v2ctl"), "api", "--server=" + address,
                                      "StatsService.QueryStats", "pattern: \"\" reset: false"},
                                     status);
    if (status != 0) {
        return status;
    }
    std::string json = "{\n    \"stat\": [";
    bool first = true;
    std::string name;
    std::string value = "0";
    bool inStat = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (line == "stat: <") {
            inStat = true;
            name.clear();
            value = "0";
        } else if (inStat && line.rfind("name: ", 0) == 0) {
            name.assign(line, 6);  // still in quotes, escaped as in JSON
        } else if (inStat && line.rfind("value: ", 0) == 0) {
            value = line.substr(7);
        } else if (inStat && line == ">") {
            inStat = false;
            json += first ? "\n" : ",\n";
            first = false;
            json += "        {\n            \"name\": " + name +
                    ",\n            \"value\": " + value + "\n        }";
        }
    }
    json += "\n    ]\n}\n";
    std::fputs(json.c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "-config") {
        Exec({Program("v2ray"), "-config", args[1]});
    }
    if (args.size() == 4 && args[0] == "run" && args[1] == "-test" && args[2] == "-config") {
        Exec({Program("v2ray"), "-test", "-config", args[3]});
    }
    if (args.size() >= 3 && args[0] == "api" && args[1] == "statsquery") {
        if (args[2].rfind("-server=", 0) == 0) {
            return Query(args[2].substr(8));
        }
        if (args.size() == 6 && args[2] == "-s" && args[4] == "-pattern" && args[5].empty()) {
            return Query(args[3]);
        }
    }
    std::fprintf(stderr, "usage: -config <file> | run -test -config <file> | api statsquery ...\n");
    return 2;
}
