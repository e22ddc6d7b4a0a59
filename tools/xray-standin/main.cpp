// A stand-in for the Xray core, for tests of both builds (the Windows one runs
// under Wine). It accepts the command lines the service uses:
//   -config <file>                         run: SOCKS5 inbound, statistics API
//                                          (an inbound tagged "api" or the
//                                          "api" object's "listen" address)
//   run -test -config <file>               strict check of the file
//   api statsquery -server=<host:port>     counters, JSON
//   api statsquery -s <host:port> -pattern ""
// A "standin" object in the configuration injects faults:
//   "exitAtOnce": <code>, "exitAfterMs": <ms>, "hangOnTest": true,
//   "neverListen": true, "hangOnStatsQuery": true.
// A "tun" inbound creates the adapter named by its "name" through the Wintun
// library next to this program (the emulated one on the host).

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#include "tools/xray-standin/stream_socket.h"
#include "xrayconfig/utf8_path.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "platform/win32/wide_text.h"
#endif

namespace {

using nlohmann::json;
using tarnvel::standin::SocketHandle;
using tarnvel::standin::TrafficCounters;

// Blocks the calling thread for good. It simulates a core that hangs, and it keeps Run's main
// thread alive while detached threads serve the sockets.
[[noreturn]] void SleepForever() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

// Reads the whole file as bytes and parses it as JSON. On any failure it returns nullopt and
// leaves a message in `error`, which the callers print after "Failed to start: ". The UTF-8 path
// is converted first, so names with non-ASCII characters also open on Windows.
std::optional<json> LoadConfig(const std::string& path, std::string& error) {
    std::ifstream file(tarnvel::xrayconfig::PathFromUtf8(path), std::ios::binary);
    if (!file) {
        error = "failed to read config: " + path;
        return std::nullopt;
    }
    std::stringstream text;
    text << file.rdbuf();
    try {
        json config = json::parse(text.str());
        // A valid JSON document that is not an object, such as an array or a number, is rejected
        // here, because every later lookup uses object keys.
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

// These are the only protocol names "run -test" accepts. Several names sit in both sets because
// they can serve as either an inbound or an outbound.
const std::set<std::string> kInboundProtocols = {"socks", "http",  "dokodemo-door", "tun",
                                                 "vless", "vmess", "trojan",        "shadowsocks"};
const std::set<std::string> kOutboundProtocols = {"freedom", "blackhole", "dns",         "vless",
                                                  "vmess",   "trojan",    "shadowsocks", "socks",
                                                  "http",    "wireguard", "loopback"};

// The checks of "run -test": known protocols, ports in range.
std::string CheckConfig(const json& config) {
    // A missing section is accepted. A section that is present must be an array of objects, each
    // with a string "protocol". The first problem found becomes the message, and an empty string
    // means the configuration passed.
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
            // Ports are checked only on inbounds other than tun, so a tun inbound needs no port,
            // and outbounds are never port-checked. For example, "port": 0, "port": 70000 and
            // "port": "1080" (a string) each fail.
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

// Returns the fault switches, or an empty object when "standin" is absent or not an object.
// Callers can therefore use value() with defaults and need no further checks.
json Faults(const json& config) {
    return config.contains("standin") && config["standin"].is_object() ? config["standin"]
                                                                       : json::object();
}

// hangOnTest is honoured only when the file loaded, and it acts before CheckConfig runs, so even a
// configuration that would fail the check hangs. Load errors and check errors both go to stderr
// with exit code 23.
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

// Builds the statsquery JSON by hand, with two entries per tagged outbound in configuration order:
// uplink, then downlink. Only the tag "proxy" reports the shared SOCKS counters; every other tag
// reports 0. For outbounds tagged "proxy" and "direct", the answer has four entries, and the last
// two have value 0. Outbounds without a string tag are skipped, so with none tagged the "stat"
// array is empty.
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
            // The separator comes before every entry except the first, so the array never ends
            // with a trailing comma.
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

// Each connection gets its own detached thread, and the loop returns once accepting fails. The
// request bytes are read but never inspected, so any first message gets the answer. The
// configuration and counters are captured by reference, which is why Run keeps both in static
// storage.
void ServeApi(SocketHandle listener, const json& config, const TrafficCounters& counters,
              bool hang) {
    for (;;) {
        const SocketHandle client = tarnvel::standin::AcceptClient(listener);
        if (client == tarnvel::standin::kNoSocket) {
            return;
        }
        std::thread([client, &config, &counters, hang] {
            char request[64];
            (void)tarnvel::standin::ReceiveSome(client, request, sizeof(request));
            std::string answer = StatsAnswer(config, counters);
            // When hanging, the answer is cut just past the first "}," plus its line feed (find +
            // 3). The client therefore gets one complete entry and a separator. With no entries,
            // it gets half the text. The socket then stays open, so the client never sees the end
            // of the stream.
            if (hang) {
                // Half an answer, then nothing: the client hangs with partial output.
                answer.resize(answer.find("},") == std::string::npos ? answer.size() / 2
                                                                     : answer.find("},") + 3);
                (void)tarnvel::standin::SendAll(client, answer.data(), answer.size());
                SleepForever();
            }
            (void)tarnvel::standin::SendAll(client, answer.data(), answer.size());
            // Closing after the full answer ends the stream, and that is how Query knows its
            // output is complete.
            tarnvel::standin::CloseSocket(client);
        }).detach();
    }
}

// The adapter name comes from settings.name, else from the inbound's own "name", else it is
// "Tarnvel". wintun.dll is loaded from this program's folder. If loading or creating fails, the
// whole process exits with 1, so listeners for later inbounds are never opened.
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

// Returns only on a failure, with 23 for an unreadable configuration, 1 for a failed listen, or
// the exitAtOnce code. On success it never returns.
int Run(const std::string& path) {
    std::string error;
    auto loaded = LoadConfig(path, error);
    if (!loaded) {
        std::fprintf(stderr, "Failed to start: %s\n", error.c_str());
        return 23;
    }
    // Kept in static storage because the detached server threads hold references to it for the
    // rest of the process, even on paths where Run returns early.
    static const json config = *loaded;
    const json faults = Faults(config);
    // exitAtOnce returns its value as the exit code before the start line is printed and before
    // anything listens.
    if (faults.contains("exitAtOnce")) {
        std::fprintf(stderr, "stand-in: exiting at once\n");
        return faults["exitAtOnce"].get<int>();
    }
    // A timer thread flushes every output stream and then ends the process with code 1 through
    // _Exit. _Exit skips destructors and atexit handlers, so it works even while other threads are
    // blocked in socket calls.
    if (faults.contains("exitAfterMs")) {
        const int delay = faults["exitAfterMs"].get<int>();
        std::thread([delay] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            std::fflush(nullptr);
            std::_Exit(1);
        }).detach();
    }
    // The start line is flushed at once, so whoever reads the pipe sees it before any listener
    // exists. With neverListen, the process stays up without ever opening a port.
    std::printf("Xray stand-in started\n");
    std::fflush(stdout);
    if (faults.value("neverListen", false)) {
        SleepForever();
    }
    static TrafficCounters counters;
    const bool hang = faults.value("hangOnStatsQuery", false);
    // Opens one listener and hands it to a detached API or SOCKS thread. It returns false when
    // listening fails, and Run then exits with 1.
    const auto serve = [&](const std::string& listen, std::uint16_t port, bool api) {
        const SocketHandle listener = tarnvel::standin::ListenTcp(listen, port);
        if (listener == tarnvel::standin::kNoSocket) {
            std::fprintf(stderr, "Failed to start: listen %s:%u failed\n", listen.c_str(), port);
            return false;
        }
        if (api) {
            std::thread(ServeApi, listener, std::cref(config), std::cref(counters), hang).detach();
        } else {
            std::thread(tarnvel::standin::ServeSocks, listener, std::ref(counters)).detach();
        }
        return true;
    };
    // Records whether an inbound tagged "api" was served. If one was, the "api" object's listen
    // address below is skipped, so the API is not bound twice.
    bool apiInbound = false;
    if (config.contains("inbounds") && config["inbounds"].is_array()) {
        for (const json& inbound : config["inbounds"]) {
            const std::string protocol = inbound.value("protocol", "");
            const bool api = inbound.value("tag", "") == "api";
            if (protocol == "tun") {
                CreateTunAdapter(inbound);
                continue;
            }
            // Inbounds other than socks and tun are skipped unless they are tagged "api". An
            // api-tagged inbound of any protocol serves statistics, not SOCKS. The listen address
            // defaults to 127.0.0.1. A missing port becomes 0, on which the system picks a free
            // port. A port above 65535 wraps in the cast, so 65536 also gives 0.
            if (!api && protocol != "socks") {
                continue;
            }
            apiInbound = apiInbound || api;
            if (!serve(inbound.value("listen", "127.0.0.1"),
                       static_cast<std::uint16_t>(inbound.value("port", 0)), api)) {
                return 1;
            }
        }
    }
    // Xray also serves the API on the "listen" address of the "api" object.
    const std::string apiListen = config.contains("api") && config["api"].is_object()
                                      ? config["api"].value("listen", std::string())
                                      : std::string();
    const std::size_t colon = apiListen.rfind(':');
    if (!apiInbound && colon != std::string::npos) {
        const int port = std::atoi(apiListen.c_str() + colon + 1);
        if (port <= 0 || port > 65535) {
            std::fprintf(stderr, "Failed to start: invalid API address %s\n", apiListen.c_str());
            return 1;
        }
        if (!serve(apiListen.substr(0, colon), static_cast<std::uint16_t>(port), true)) {
            return 1;
        }
    }
    // The main thread parks here while the detached threads serve. From now on, the process ends
    // only through the exitAfterMs timer or from outside.
    SleepForever();
}

// Splits the address at the last colon, as Run does. An invalid port, or no connection within 3
// seconds, prints "failed to dial" and returns 1. Otherwise it sends one request line and copies
// everything received to stdout until the server closes. It returns 0 even when the loop ends on a
// receive error. A server that sends part of an answer and then stalls keeps this loop waiting.
int Query(const std::string& address) {
    const std::size_t colon = address.rfind(':');
    const int port = colon == std::string::npos ? 0 : std::atoi(address.c_str() + colon + 1);
    const SocketHandle socket =
        port <= 0 || port > 65535
            ? tarnvel::standin::kNoSocket
            : tarnvel::standin::ConnectTcp(address.substr(0, colon),
                                           static_cast<std::uint16_t>(port), 3000);
    if (socket == tarnvel::standin::kNoSocket) {
        std::fprintf(stderr, "failed to dial %s\n", address.c_str());
        return 1;
    }
    (void)tarnvel::standin::SendAll(socket, "statsquery\n", 11);
    char buffer[4096];
    for (;;) {
        const long got = tarnvel::standin::ReceiveSome(socket, buffer, sizeof(buffer));
        if (got <= 0) {
            break;
        }
        std::fwrite(buffer, 1, static_cast<std::size_t>(got), stdout);
        std::fflush(stdout);
    }
    tarnvel::standin::CloseSocket(socket);
    return 0;
}

// Sockets are started before any argument is looked at, so even a usage error returns 1 when
// Winsock is unavailable. Only the exact shapes below are accepted; anything else prints the usage
// line and returns 2.
int Main(const std::vector<std::string>& args) {
    if (!tarnvel::standin::StartSockets()) {
        std::fprintf(stderr, "sockets unavailable\n");
        return 1;
    }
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

}  // namespace

#ifdef _WIN32
// Arguments arrive as UTF-16 and are kept as UTF-8; output is written byte
// for byte, line feeds unchanged, as the real core writes it.
int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(tarnvel::platform::win32::Narrow(argv[i]));
    }
    return Main(args);
}
#else
// On POSIX the arguments are passed on as raw bytes, without the program name.
int main(int argc, char** argv) {
    return Main(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
