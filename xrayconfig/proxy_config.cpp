/*
 * Stages a proxy-mode Xray configuration and patches it in place with plain text edits rather than
 * a JSON parser. PrepareProxyConfig writes the incoming text to a new timestamped file in the
 * temporary folder. EnsureProxyApiConfig then reads a file like that and works in three stages. It
 * moves busy loopback ports through the LoopbackPortProbe, adds "stats" and "policy" when their
 * keys are absent, and inserts an "api" object unless an "api" key already exists. The file is
 * rewritten after each stage that changed something. DetectXrayApiAddress reads a file back and
 * derives "host:port" from its api object's listen, address and port members.
 */
#include "xrayconfig/proxy_config.h"

#include <charconv>
#include <chrono>
#include <exception>
#include <filesystem>

#include "platform/file_system.h"
#include "platform/paths.h"
#include "xrayconfig/config_regex.h"
#include "xrayconfig/developer_log.h"
#include "xrayconfig/insecure_members.h"
#include "xrayconfig/text_edit.h"
#include "xrayconfig/utf8_path.h"

namespace tarnvel::xrayconfig {

namespace {

// The leading newline and trailing comma shape it as a member for InsertAtTopOfRoot, which puts it
// before the root's existing members; the comma is dropped there when the root is empty.
constexpr std::string_view kStatsObject = "\n  \"stats\": {},";
// Turns on the system-level inbound and outbound traffic counters; shaped like kStatsObject and
// inserted the same way.
constexpr std::string_view kStatsPolicy =
    "\n"
    "  \"policy\": {\n"
    "    \"system\": {\n"
    "      \"statsInboundUplink\": true,\n"
    "      \"statsInboundDownlink\": true,\n"
    "      \"statsOutboundUplink\": true,\n"
    "      \"statsOutboundDownlink\": true\n"
    "    }\n"
    "  },";

// ",\n  "api": {...}": the API object as a member after another one.
std::string ApiObject(std::uint16_t port) {
    return ",\n"
           "  \"api\": {\n"
           "    \"tag\": \"api\",\n"
           "    \"listen\": \"127.0.0.1:" +
           std::to_string(port) +
           "\",\n"
           "    \"services\": [\"HandlerService\", \"StatsService\", \"LoggerService\"]\n"
           "  }";
}

// Moves every port that the pattern's capture 1 names and that is busy (or
// every port, when forced) to a free one. True when anything changed.
bool MoveBusyPorts(std::string& text, const Pattern& pattern, LoopbackPortProbe& probe,
                   bool force) {
    // The new text is built piecewise: before each new port goes the unchanged span since the
    // previous one, tracked by copied. text itself is not edited inside the callback, so match
    // offsets stay valid.
    std::string result;
    std::size_t copied = 0;
    bool changed = false;
    ForEachMatch(text, pattern, [&](const TextMatch& match) {
        const std::string_view digits = Capture(match, 1);
        int value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // Captures that don't parse or fall outside 1..65535, such as "0" or "70000", stay as
        // written; returning true continues the scan.
        if (error != std::errc() || value < 1 || value > 65535) {
            return true;
        }
        // Unless forced, a port that is already free stays.
        if (!force && probe.IsLoopbackPortFree(static_cast<std::uint16_t>(value))) {
            return true;
        }
        const std::uint16_t moved = probe.FindFreeLoopbackPort();
        // Zero is taken as no free port found, so the busy port is kept.
        if (moved == 0) {
            return true;
        }
        // Example: in `"port": 1080` the digits start at offset 8; with moved 20000, result gets
        // the 8 bytes before them, then "20000", and copied becomes 12.
        const std::size_t at = MatchOffset(text, match, 1);
        result.append(text, copied, at - copied);
        result.append(std::to_string(moved));
        copied = at + digits.size();
        changed = true;
        return true;
    });
    // With no replacement, text is untouched and result discarded; otherwise the tail after the
    // last replaced port is appended.
    if (changed) {
        result.append(text, copied);
        text = std::move(result);
    }
    return changed;
}

// Just after the "log" object and the white space behind it; kNotFound when
// the text has no complete log object.
std::size_t AfterLogObject(std::string_view text) {
    static const Pattern kLogObject = CompilePattern(R"re("log"\s*:\s*\{)re");
    TextMatch match;
    if (!SearchIn(text, kLogObject, match)) {
        return kNotFound;
    }
    // The pattern ends with the opening brace, so the brace sits at the match's last byte.
    const std::size_t open =
        MatchOffset(text, match) + static_cast<std::size_t>(match.length()) - 1;
    // Strings are skipped while counting braces, so a brace inside a log string value does not end
    // the object early.
    const std::size_t close = FindClosingBracket(text, open, BracketScan::kSameKind);
    // The point lies past the spaces after "}", on the comma or closing brace that follows the log
    // object; the API text brings its own leading comma, so the members stay separated either way.
    return close == kNotFound ? kNotFound : SkipJsonSpace(text, close + 1);
}

// Inserts the API object after the log object, else as the first member of
// the root object. False when the text has no object at all.
bool InsertApiObject(std::string& text, std::uint16_t port) {
    const std::string api = ApiObject(port);
    const std::size_t point = AfterLogObject(text);
    if (point != kNotFound) {
        text.insert(point, api);
        return true;
    }
    // With no log object, the API object goes first in the root, so the leading comma becomes a
    // trailing one; this returns false only when the text has no '{'.
    return InsertAtTopOfRoot(text, api.substr(1) + ",");
}

}  // namespace

bool PrepareProxyConfig(std::string_view config, std::string& outputPath) {
    // Any std::exception from the path and filesystem calls is logged and turned into false;
    // outputPath is set only on success.
    try {
        const std::filesystem::path folder =
            PathFromUtf8(platform::JoinPath(platform::TempFolder(), kProxyStagingFolderName));
        std::filesystem::create_directories(folder);
        // The file name uses milliseconds since the epoch: a count of 123456 gives
        // xray_config_123456.json. Two calls in the same millisecond produce the same name,
        // leaving the outcome to WriteNewFile.
        const long long milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count();
        const std::string path = Utf8FromPath(
            folder / PathFromUtf8("xray_config_" + std::to_string(milliseconds) + ".json"));
        // The file receives the result of RemoveAllowInsecure, not config itself.
        if (!platform::WriteNewFile(path, RemoveAllowInsecure(config))) {
            return false;
        }
        outputPath = path;
        return true;
    } catch (const std::exception& error) {
        WriteDeveloperLine(std::string("Error writing config file: ") + error.what());
        return false;
    }
}

bool EnsureProxyApiConfig(const std::string& path, LoopbackPortProbe& probe,
                          std::string& apiAddress, bool setApiAddress, bool forcePortChanges) {
    static const Pattern kPortMember = CompilePattern(R"re("port"\s*:\s*(\d+))re");
    static const Pattern kLoopbackWithPort = CompilePattern(R"re(127\.0\.0\.1\s*:\s*(\d+))re");
    static const Pattern kApiKey = CompilePattern(R"re("api"\s*:\s*)re");

    std::optional<std::string> content = platform::ReadWholeFile(path);
    if (!content) {
        return false;
    }
    std::string& text = *content;

    bool changed = MoveBusyPorts(text, kPortMember, probe, forcePortChanges);
    // The second pass runs on the text the first one edited; `|| changed` comes last so this call
    // is never skipped.
    changed = MoveBusyPorts(text, kLoopbackWithPort, probe, forcePortChanges) || changed;
    // The port edits are saved before the statistics stage, so they stay on disk even if a later
    // write fails.
    if (changed && !platform::WriteNewFile(path, text)) {
        return false;
    }

    // Reset so that each stage writes only when its own edits changed the text.
    changed = false;
    if (!ContainsQuotedKey(text, "stats")) {
        changed = InsertAtTopOfRoot(text, kStatsObject) || changed;
    }
    if (!ContainsQuotedKey(text, "policy")) {
        // Inserted after stats and also at the top of the root, so policy ends up ahead of stats.
        changed = InsertAtTopOfRoot(text, kStatsPolicy) || changed;
    }
    if (changed && !platform::WriteNewFile(path, text)) {
        return false;
    }

    TextMatch match;
    // An existing "api" key ends the work with true, leaving apiAddress unchanged.
    if (SearchIn(text, kApiKey, match)) {
        return true;
    }
    std::uint16_t port = kDefaultProxyApiPort;
    // The default 10085 is kept when free and not forced; when the probe returns 0 the default is
    // used even if busy.
    if (forcePortChanges || !probe.IsLoopbackPortFree(kDefaultProxyApiPort)) {
        const std::uint16_t picked = probe.FindFreeLoopbackPort();
        port = picked != 0 ? picked : kDefaultProxyApiPort;
    }
    // Text with no object gets no API object, yet the call still reports true.
    if (!InsertApiObject(text, port)) {
        return true;
    }
    if (!platform::WriteNewFile(path, text)) {
        return false;
    }
    if (setApiAddress) {
        apiAddress = "127.0.0.1:" + std::to_string(port);
    }
    return true;
}

std::optional<std::string> DetectXrayApiAddress(const std::string& path) {
    // "api": { followed by the body up to the first closing brace.
    static const Pattern kApiOpen = CompilePattern(R"re("api"\s*:\s*\{)re", Case::kInsensitive);
    static const Pattern kListen = CompilePattern(R"re("listen"\s*:\s*"([^"]+)")re");
    static const Pattern kAddress = CompilePattern(R"re("address"\s*:\s*"([^"]+)")re");
    static const Pattern kPort = CompilePattern(R"re("port"\s*:\s*(\d+))re");

    const std::optional<std::string> text = platform::ReadWholeFile(path);
    if (!text) {
        return std::nullopt;
    }
    std::string_view body;
    if (!FindHeadedSpan(*text, kApiOpen, '}', body)) {
        return std::nullopt;
    }
    TextMatch member;
    // A listen member wins outright and is returned as written.
    if (SearchIn(body, kListen, member)) {
        return std::string(Capture(member, 1));
    }
    const std::string address =
        SearchIn(body, kAddress, member) ? std::string(Capture(member, 1)) : std::string();
    const std::string port =
        SearchIn(body, kPort, member) ? std::string(Capture(member, 1)) : std::string();
    if (address.empty()) {
        return port.empty() ? std::nullopt : std::optional<std::string>("127.0.0.1:" + port);
    }
    // An address that already holds a ':' (host:port or an IPv6 literal) is returned without the
    // port.
    if (port.empty() || address.find(':') != std::string::npos) {
        return address;
    }
    return address + ":" + port;
}

}  // namespace tarnvel::xrayconfig
