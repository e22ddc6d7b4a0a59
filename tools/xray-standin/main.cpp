// A stand-in for the Xray core, for tests. It accepts the command lines the
// service uses:
//   -config <file>                         run: SOCKS5 inbound, statistics API
//   run -test -config <file>               strict check of the file
//   api statsquery -server=<host:port>     counters, JSON
//   api statsquery -s <host:port> -pattern ""
// A "standin" object in the configuration injects faults:
//   "exitAtOnce": <code>, "exitAfterMs": <ms>, "hangOnTest": true,
//   "neverListen": true, "hangOnStatsQuery": true.
// A "tun" inbound creates the adapter named by its "name" in the emulated
// machine (wintun.dll next to this program).

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/network_types.h"
#include "platform/paths.h"
#include "platform/wintun_library.h"
#include "tools/xray-standin/socks_relay.h"

namespace {

using nlohmann::json;
using tarnvel::standin::TrafficCounters;

[[noreturn]] void SleepForever() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

std::optional<json> LoadConfig(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "failed to read config: " + path;
        return std::nullopt;
    }
    std::stringstream text;
    text << file.rdbuf();
    try {
        json config = json::parse(text.str());
        if (!config.is_object()) {
            error = "config is not a JSON object";
            return std::nullopt;
        }
        return config;
    } catch (const json::exception& e) {
        error = std::string("failed to parse config: ") + e.what();
        return std::nullopt;
    }
}

const std::set<std::string> kInboundProtocols = {"socks", "http",  "dokodemo-door", "tun",
                                                 "vless", "vmess", "trojan",        "shadowsocks"};
const std::set<std::string> kOutboundProtocols = {"freedom", "blackhole", "dns",         "vless",
                                                  "vmess",   "trojan",    "shadowsocks", "socks",
                                                  "http",    "wireguard", "loopback"};

// The checks of "run -test": known protocols, ports in range.
std::string CheckConfig(const json& config) {
    for (const char* section : {"inbounds", "outbounds"}) {
        if (!config.contains(section)) {
            continue;
        }
        if (!config[section].is_array()) {
            return std::string(section) + " is not an array";
        }
        const bool inbound = std::string(section) == "inbounds";
        for (const json& entry : config[section]) {
            if (!entry.is_object() || !entry.contains("protocol") ||
                !entry["protocol"].is_string()) {
                return std::string(section) + ": entry without protocol";
            }
            const std::string protocol = entry["protocol"];
            const auto& known = inbound ? kInboundProtocols : kOutboundProtocols;
            if (!known.count(protocol)) {
                return "unknown protocol: " + protocol;
            }
            if (inbound && protocol != "tun") {
                if (!entry.contains("port") || !entry["port"].is_number_integer() ||
                    entry["port"].get<long long>() < 1 || entry["port"].get<long long>() > 65535) {
                    return "inbound with invalid port";
                }
            }
        }
    }
    return "";
}

json Faults(const json& config) {
    return config.contains("standin") && config["standin"].is_object() ? config["standin"]
                                                                       : json::object();
}

int Test(const std::string& path) {
    std::string error;
    auto config = LoadConfig(path, error);
    if (config && Faults(*config).value("hangOnTest", false)) {
        SleepForever();
    }
    if (config) {
        error = CheckConfig(*config);
    }
    if (!error.empty()) {
        std::fprintf(stderr, "Failed to start: %s\n", error.c_str());
        return 23;
    }
    std::printf("Configuration OK.\n");
    return 0;
}

std::string StatsAnswer(const json& config, const TrafficCounters& counters) {
    std::vector<std::string> tags;
    if (config.contains("outbounds") && config["outbounds"].is_array()) {
        for (const json& outbound : config["outbounds"]) {
            if (outbound.is_object() && outbound.contains("tag") && outbound["tag"].is_string()) {
                tags.push_back(outbound["tag"]);
            }
        }
    }
    std::string text = "{\n    \"stat\": [";
    bool first = true;
    for (const std::string& tag : tags) {
        for (const char* direction : {"uplink", "downlink"}) {
            const bool proxy = tag == "proxy";
            const std::uint64_t value =
                !proxy ? 0
                       : (std::string(direction) == "uplink" ? counters.uplink.load()
                                                             : counters.downlink.load());
            text += first ? "\n" : ",\n";
            first = false;
            text += "        {\n            \"name\": \"outbound>>>" + tag + ">>>traffic>>>" +
                    direction + "\",\n            \"value\": " + std::to_string(value) +
                    "\n        }";
        }
    }
    text += "\n    ]\n}\n";
    return text;
}

void ServeApi(int listener, const json& config, const TrafficCounters& counters, bool hang) {
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) {
            continue;
        }
        std::thread([client, &config, &counters, hang] {
            char request[64];
            (void)::recv(client, request, sizeof(request), 0);
            std::string answer = StatsAnswer(config, counters);
            if (hang) {
                // Half an answer, then nothing: the client hangs with partial output.
                answer.resize(answer.find("},") == std::string::npos ? answer.size() / 2
                                                                     : answer.find("},") + 3);
                (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
                SleepForever();
            }
            (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(client);
        }).detach();
    }
}

void CreateTunAdapter(const json& inbound) {
    const std::string name = inbound.contains("settings") && inbound["settings"].is_object()
                                 ? inbound["settings"].value("name", std::string())
                                 : std::string();
    const std::string adapterName = !name.empty() ? name : inbound.value("name", "Tarnvel");
    auto loaded = tarnvel::platform::LoadWintunLibrary(
        tarnvel::platform::JoinPath(tarnvel::platform::ModuleFolder(), "wintun.dll"));
    if (!loaded.library) {
        std::fprintf(stderr, "failed to load wintun.dll\n");
        std::exit(1);
    }
    auto created = loaded.library->CreateAdapter(adapterName, "Xray", tarnvel::platform::Guid{});
    if (!created.adapter) {
        std::fprintf(stderr, "failed to create TUN adapter %s (%u)\n", adapterName.c_str(),
                     created.error);
        std::exit(1);
    }
    // The handle stays open for the life of the process.
    loaded.library.release();
}

int Run(const std::string& path) {
    std::string error;
    auto loaded = LoadConfig(path, error);
    if (!loaded) {
        std::fprintf(stderr, "Failed to start: %s\n", error.c_str());
        return 23;
    }
    static const json config = *loaded;
    const json faults = Faults(config);
    if (faults.contains("exitAtOnce")) {
        std::fprintf(stderr, "stand-in: exiting at once\n");
        return faults["exitAtOnce"].get<int>();
    }
    if (faults.contains("exitAfterMs")) {
        const int delay = faults["exitAfterMs"].get<int>();
        std::thread([delay] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            std::fflush(nullptr);
            _exit(1);
        }).detach();
    }
    std::printf("Xray stand-in started\n");
    std::fflush(stdout);
    if (faults.value("neverListen", false)) {
        SleepForever();
    }
    static TrafficCounters counters;
    const bool hang = faults.value("hangOnStatsQuery", false);
    if (config.contains("inbounds") && config["inbounds"].is_array()) {
        for (const json& inbound : config["inbounds"]) {
            const std::string protocol = inbound.value("protocol", "");
            const std::string tag = inbound.value("tag", "");
            if (protocol == "tun") {
                CreateTunAdapter(inbound);
                continue;
            }
            const auto port = static_cast<std::uint16_t>(inbound.value("port", 0));
            const std::string listen = inbound.value("listen", "127.0.0.1");
            const bool api = tag == "api";
            if (!api && protocol != "socks") {
                continue;
            }
            const int listener = tarnvel::standin::ListenTcp(listen, port);
            if (listener < 0) {
                std::fprintf(stderr, "Failed to start: listen %s:%u failed\n", listen.c_str(),
                             port);
                return 1;
            }
            if (api) {
                std::thread(ServeApi, listener, std::cref(config), std::cref(counters), hang)
                    .detach();
            } else {
                std::thread(tarnvel::standin::ServeSocks, listener, std::ref(counters)).detach();
            }
        }
    }
    SleepForever();
}

int Query(const std::string& address) {
    const std::size_t colon = address.rfind(':');
    const int port = colon == std::string::npos ? 0 : std::atoi(address.c_str() + colon + 1);
    const int fd = tarnvel::standin::ConnectTcp(address.substr(0, colon),
                                                static_cast<std::uint16_t>(port), 3000);
    if (fd < 0 || port <= 0 || port > 65535) {
        std::fprintf(stderr, "failed to dial %s\n", address.c_str());
        return 1;
    }
    (void)::send(fd, "statsquery\n", 11, MSG_NOSIGNAL);
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0) {
            break;
        }
        std::fwrite(buffer, 1, static_cast<size_t>(got), stdout);
        std::fflush(stdout);
    }
    ::close(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "-config") {
        return Run(args[1]);
    }
    if (args.size() == 4 && args[0] == "run" && args[1] == "-test" && args[2] == "-config") {
        return Test(args[3]);
    }
    if (args.size() >= 3 && args[0] == "api" && args[1] == "statsquery") {
        if (args[2].rfind("-server=", 0) == 0) {
            return Query(args[2].substr(8));
        }
        if (args.size() == 6 && args[2] == "-s" && args[4] == "-pattern" && args[5].empty()) {
            return Query(args[3]);
        }
    }
    std::fprintf(stderr,
                 "usage: xray -config <file> | run -test -config <file> | api statsquery ...\n");
    return 2;
}
