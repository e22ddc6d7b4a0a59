// A test core in front of another one (Debian's v2ray through its adapter, or
// the Xray stand-in). Xray serves its statistics API on the "listen" address
// of the configuration's "api" object; the cores behind this one serve it
// only on an inbound tagged "api". For "-config <file>" this program adds
// that inbound (and the routing rule to the API) when the file has an API
// listen address but no such inbound, hands the result over in a memory file,
// and becomes the core. Every other command line goes to the core unchanged.
// The core's path comes from TARNVEL_TEST_CORE, else the build's adapter.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

std::string CorePath() {
    const char* core = std::getenv("TARNVEL_TEST_CORE");
    return core != nullptr ? core : TARNVEL_DEFAULT_TEST_CORE;
}

[[noreturn]] void BecomeCore(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), CorePath());
    std::vector<char*> argv;
    for (std::string& word : arguments) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::perror("execv");
    std::_Exit(127);
}

bool HasApiInbound(const json& config) {
    if (!config.contains("inbounds") || !config["inbounds"].is_array()) {
        return false;
    }
    for (const json& inbound : config["inbounds"]) {
        if (inbound.is_object() && inbound.value("tag", "") == "api") {
            return true;
        }
    }
    return false;
}

// The configuration with the API listen address turned into an inbound; the
// text unchanged when there is nothing to do or it is no JSON object.
std::string WithApiInbound(const std::string& text) {
    json config = json::parse(text, nullptr, false);
    if (!config.is_object() || !config.contains("api") || !config["api"].is_object() ||
        !config["api"].contains("listen") || HasApiInbound(config)) {
        return text;
    }
    const std::string listen = config["api"]["listen"].get<std::string>();
    const std::size_t colon = listen.rfind(':');
    if (colon == std::string::npos) {
        return text;
    }
    config["api"].erase("listen");
    json inbound = {{"tag", "api"},
                    {"listen", listen.substr(0, colon)},
                    {"port", std::stoi(listen.substr(colon + 1))},
                    {"protocol", "dokodemo-door"},
                    {"settings", {{"address", "127.0.0.1"}}}};
    config["inbounds"].push_back(inbound);
    json rule = {{"type", "field"}, {"inboundTag", {"api"}}, {"outboundTag", "api"}};
    json& rules = config["routing"]["rules"];
    if (!rules.is_array()) {
        rules = json::array();
    }
    rules.insert(rules.begin(), rule);
    return config.dump(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() != 2 || arguments[0] != "-config") {
        BecomeCore(arguments);
    }
    std::ifstream file(arguments[1], std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    const std::string rewritten = WithApiInbound(text.str());
    const int memory = ::memfd_create("xray-config.json", 0);
    if (memory < 0 || ::write(memory, rewritten.data(), rewritten.size()) !=
                          static_cast<ssize_t>(rewritten.size())) {
        std::perror("memfd");
        return 1;
    }
    BecomeCore({"-config", "/proc/self/fd/" + std::to_string(memory)});
}
