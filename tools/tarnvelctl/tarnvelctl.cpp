/*
 * Runs the command-line front end of the control channel. ParseOptions splits the arguments into
 * flags and words, and RunTarnvelctl checks which flags the command allows. It then sends command
 * 1 (ping), 2 (start), 3 (stop), 4 (status) or a raw code through SendRequest. Report and
 * ShowStatus print the reply either as text, with errors going to err, or as a single JSON line on
 * out, and they choose the exit code. Exit codes distinguish usage errors, an unreachable service,
 * a missing or malformed reply, and a refusal.
 */
#include "tools/tarnvelctl/tarnvelctl.h"

#include <charconv>
#include <chrono>
#include <istream>
#include <iterator>
#include <limits>
#include <ostream>
#include <thread>

#include "platform/file_system.h"
#include "tools/tarnvelctl/control_client.h"

namespace tarnvel::ctl {
namespace {

constexpr const char* kUsage =
    "usage: tarnvelctl [--json] COMMAND\n"
    "  ping                        ask whether the service answers\n"
    "  status [--watch]            tunnel state and traffic (--watch: every second)\n"
    "  start [--proxy] [--hold] CONFIG.json\n"
    "                              start a VPN (or proxy) session; '-' reads standard input;\n"
    "                              --hold stays alive as the session's owner, as the UI does,\n"
    "                              until standard input ends (the service stops a session\n"
    "                              whose owner has exited)\n"
    "  stop                        stop the running session\n"
    "  raw CODE [PAYLOAD-FILE]     send any command code with a payload file's bytes\n";

// words holds the non-flag arguments in order; the first one is the command and the rest are its
// operands.
struct Options {
    bool json = false;
    bool watch = false;
    bool proxy = false;
    bool hold = false;
    std::vector<std::string> words;
};

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// In JSON mode the error goes to out as an object; otherwise it goes to err. kNoReply and
// kBadReply, where the pipe was reached, map to kExitNoReply, and every other failure maps to
// kExitUnreachable.
int Unreachable(const Exchange& exchange, const Options& options, std::ostream& out,
                std::ostream& err) {
    const std::string message = DescribeFailure(exchange);
    if (options.json) {
        out << "{\"ok\":false,\"error\":" << JsonString(message) << "}\n";
    } else {
        err << "tarnvelctl: " << message << "\n";
    }
    return exchange.failure == Failure::kNoReply || exchange.failure == Failure::kBadReply
               ? kExitNoReply
               : kExitUnreachable;
}

// Prints a plain reply: "OK" or "ERR:<message>".
int Report(const Exchange& exchange, const Options& options, std::ostream& out, std::ostream& err) {
    if (exchange.failure != Failure::kNone) {
        return Unreachable(exchange, options, out, err);
    }
    // Any reply starting with "OK" counts as success. JSON mode passes the reply through verbatim,
    // whatever its prefix.
    const bool ok = exchange.reply.starts_with("OK");
    if (options.json) {
        out << "{\"ok\":" << (ok ? "true" : "false") << ",\"reply\":" << JsonString(exchange.reply)
            << "}\n";
    } else if (ok) {
        out << exchange.reply << "\n";
    } else if (exchange.reply.starts_with("ERR:")) {
        // substr(4) drops the "ERR:" prefix.
        err << "tarnvelctl: the service refused: " << exchange.reply.substr(4) << "\n";
    } else {
        err << "tarnvelctl: unexpected reply: " << exchange.reply << "\n";
    }
    return ok ? kExitOk : kExitErrorReply;
}

int ShowStatus(const Exchange& exchange, const Options& options, std::ostream& out,
               std::ostream& err) {
    if (exchange.failure != Failure::kNone) {
        return Unreachable(exchange, options, out, err);
    }
    // A reply that is not a status line, such as "ERR:...", falls back to Report, so refusals are
    // still shown.
    const auto status = ParseStatusReply(exchange.reply);
    if (!status) {
        return Report(exchange, options, out, err);
    }
    if (options.json) {
        out << "{\"ok\":true,\"running\":" << (status->running ? "true" : "false")
            << ",\"tunnel\":" << (status->tunnelUp ? "true" : "false") << ",\"up\":" << status->up
            << ",\"down\":" << status->down << "}\n";
    } else if (options.watch) {
        out << "running: " << (status->running ? "yes" : "no")
            << "  tunnel: " << (status->tunnelUp ? "up" : "down") << "  sent: " << status->up
            << " bytes  received: " << status->down << " bytes\n";
    } else {
        out << "running:  " << (status->running ? "yes" : "no") << "\n"
            << "tunnel:   " << (status->tunnelUp ? "up" : "down") << "\n"
            << "sent:     " << status->up << " bytes\n"
            << "received: " << status->down << " bytes\n";
    }
    return kExitOk;
}

// Polls command 4. With --watch it repeats every second until the first exit code other than
// kExitOk. The flush makes each line visible during the sleep.
int RunStatus(const Options& options, std::ostream& out, std::ostream& err) {
    for (;;) {
        int code = ShowStatus(SendRequest(4, {}), options, out, err);
        out.flush();
        if (!options.watch || code != kExitOk) {
            return code;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

int Usage(std::ostream& err, const std::string& problem) {
    err << "tarnvelctl: " << problem << "\n" << kUsage;
    return kExitUsage;
}

// The bytes of a file, or of standard input for "-".
bool ReadInput(const std::string& name, std::istream& input, std::string& bytes) {
    // Reading to the end sets eof and fail, so only bad() counts as a read error.
    if (name == "-") {
        bytes.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
        return !input.bad();
    }
    auto content = platform::ReadWholeFile(name);
    if (!content) {
        return false;
    }
    bytes = std::move(*content);
    return true;
}

// Flags may appear before or after the command. Any other argument starting with "--" fails, while
// a lone "-" is kept as a word.
bool ParseOptions(const std::vector<std::string>& arguments, Options& options) {
    for (const std::string& argument : arguments) {
        if (argument == "--json") {
            options.json = true;
        } else if (argument == "--watch") {
            options.watch = true;
        } else if (argument == "--proxy") {
            options.proxy = true;
        } else if (argument == "--hold") {
            options.hold = true;
        } else if (argument.starts_with("--")) {
            return false;
        } else {
            options.words.push_back(argument);
        }
    }
    return true;
}

}  // namespace

int RunTarnvelctl(const std::vector<std::string>& arguments, std::istream& input, std::ostream& out,
                  std::ostream& err) {
    Options options;
    if (!ParseOptions(arguments, options) || options.words.empty()) {
        return Usage(err, options.words.empty() ? "no command given" : "unknown option");
    }
    const std::string& command = options.words.front();
    const std::size_t operands = options.words.size() - 1;
    // --watch is valid only with status, and --proxy and --hold only with start.
    if ((options.watch && command != "status") ||
        ((options.proxy || options.hold) && command != "start")) {
        return Usage(err, "option not valid for " + command);
    }
    if (command == "ping" && operands == 0) {
        return Report(SendRequest(1, {}), options, out, err);
    }
    if (command == "status" && operands == 0) {
        return RunStatus(options, out, err);
    }
    if (command == "stop" && operands == 0) {
        return Report(SendRequest(3, {}), options, out, err);
    }
    if (command == "start" && operands == 1) {
        // --hold blocks on standard input, so the configuration cannot come from standard input as
        // well.
        if (options.hold && options.words[1] == "-") {
            return Usage(err,
                         "--hold waits on standard input, so the configuration must be a file");
        }
        std::string config;
        if (!ReadInput(options.words[1], input, config)) {
            return Usage(err, "cannot read " + options.words[1]);
        }
        const int code =
            Report(SendRequest(2, StartPayload(options.proxy, config)), options, out, err);
        // After a successful start, blocks until standard input ends so the process stays alive as
        // the session's owner. A failed start returns at once.
        if (options.hold && code == kExitOk) {
            out.flush();
            input.ignore(std::numeric_limits<std::streamsize>::max());
        }
        return code;
    }
    if (command == "raw" && (operands == 1 || operands == 2)) {
        const std::string& text = options.words[1];
        std::uint32_t code = 0;
        // The whole operand must be decimal digits that fit in 32 bits, e.g. "12x" fails because
        // end stops at 'x'.
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
        if (error != std::errc() || end != text.data() + text.size()) {
            return Usage(err, "CODE must be a number from 0 to 4294967295");
        }
        std::string payload;
        // Without a payload file, the payload is empty.
        if (operands == 2 && !ReadInput(options.words[2], input, payload)) {
            return Usage(err, "cannot read " + options.words[2]);
        }
        return Report(SendRequest(code, payload), options, out, err);
    }
    // Reached for an unknown command, or for a known one with the wrong number of operands.
    return Usage(err, "unknown command or wrong number of operands: " + command);
}

}  // namespace tarnvel::ctl
