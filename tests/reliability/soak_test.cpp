// Start/stop soak: one service process serves many VPN sessions, another one
// many proxy sessions, all started, polled and stopped through tarnvelctl.
// After the last cycle the service must hold what it held before its first
// session (no child, thread or open file more), the machine must be as it
// was after that first session, and the log must hold every cycle intact.
//
// TARNVEL_SOAK_CYCLES sets the number of cycles of each kind (see README).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <thread>

#include "log/log_paths.h"
#include "tests/reliability/installed_service.h"
#include "tests/reliability/log_audit.h"
#include "tests/reliability/machine_picture.h"
#include "tests/reliability/process_census.h"
#include "tests/support/wait_for.h"

namespace tarnvel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Of each kind. Here a VPN cycle takes about 2.7 s (the connect's fixed
// waits and some twenty system commands) and a proxy cycle about 2.6 s (the
// proxy is set a second after the start; the stop gives the core 1.5 s to
// exit by itself before ending it). The two kinds run side by side.
constexpr int kDefaultCycles = 300;

int SoakCycles() {
    const char* text = std::getenv("TARNVEL_SOAK_CYCLES");
    const int cycles = text != nullptr ? std::atoi(text) : kDefaultCycles;
    return cycles > 0 ? cycles : kDefaultCycles;
}

// What a service run leaves on the machine on purpose, once, however many
// sessions it serves. Every other difference is a fault.
struct FirstUse {
    const char* line;  // regular expression over a picture line
    const char* reason;
};
const FirstUse kFirstUse[] = {
    {R"(^== adapters Tarnvel .*)",
     "the persistent tunnel adapter is created at service start and kept across sessions"},
    {R"(^== devices SWD\\Wintun\\\{3C1F7A52-9D4E-4E01-9A11-6B2D8C0E5F14\}.*)",
     "the persistent adapter's device"},
    {R"(^== profiles \{[0-9A-F-]+\}  "Tarnvel Network"$)",
     "the persistent adapter's network profile, renamed once"},
    {R"(^== registry HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkList\\Profiles\\\{[0-9A-F-]+\}( :: +ProfileName = REG_SZ Tarnvel Network)?$)",
     "the same profile in the registry"},
    {R"(^== dns Tarnvel: ipv4 9\.9\.9\.9, 149\.112\.112\.112 \(static\); ipv6 \(dhcp\)$)",
     "a stop leaves the tunnel adapter's DNS servers as the session set them"},
    {R"(^== dns Tarnvel: ipv4 \(none\) \(dhcp\); ipv6 \(dhcp\)$)",
     "the persistent adapter as created, before any VPN session set its DNS servers"},
    {R"(^== routes IPv4 .* ::   198\.51\.100\.0 mask 255\.255\.255\.0 via 192\.168\.1\.1 .*)",
     "LAN bypass routes stay at stop; the next session deletes and adds them again"},
    {R"(^== registry HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows NT\\DNSClient$)",
     "the policy key the name resolution policy wrote its values into; the values are gone"},
    {R"(^file ProgramData/Tarnvel/SUPPORT\.txt$)",
     "the support instructions, written at the first service start"},
    {R"(^== proxy flags=1 server="(socks=localhost:\d+)?" bypass=".*" change-notices=\(masked\)$)",
     "a proxy stop sets the system proxy to direct; the last server and bypass texts stay "
     "stored, without effect (this entry also covers the empty texts they replace)"},
};

// "<pid> <command line>" of each process, for a failure message.
std::string CommandLines(const std::vector<int>& pids) {
    std::string text;
    for (int pid : pids) {
        std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::replace(line.begin(), line.end(), '\0', ' ');
        text += std::to_string(pid) + " " + line + "\n";
    }
    return text;
}

std::vector<std::string> UnexplainedFirstUse(const PictureChange& change) {
    std::vector<std::string> unexplained;
    std::vector<std::string> lines = change.added;
    lines.insert(lines.end(), change.removed.begin(), change.removed.end());
    for (const auto& line : lines) {
        const bool explained = std::any_of(
            std::begin(kFirstUse), std::end(kFirstUse),
            [&](const FirstUse& entry) { return std::regex_match(line, std::regex(entry.line)); });
        if (!explained) {
            unexplained.push_back(line);
        }
    }
    return unexplained;
}

struct CycleTimes {
    std::vector<double> seconds;
    void Add(Clock::duration elapsed) {
        seconds.push_back(std::chrono::duration<double>(elapsed).count());
    }
    [[nodiscard]] std::string Summary() const {
        if (seconds.empty()) {
            return "no cycles";
        }
        double total = 0;
        for (double s : seconds) {
            total += s;
        }
        const auto [low, high] = std::minmax_element(seconds.begin(), seconds.end());
        char text[160];
        std::snprintf(text, sizeof text,
                      "%zu cycles, %.0f s, per cycle mean %.2f s min %.2f max %.2f", seconds.size(),
                      total, total / static_cast<double>(seconds.size()), *low, *high);
        return text;
    }
};

class Soak : public ::testing::Test {
  protected:
    void TearDown() override {
        if (HasFailure()) {
            std::cerr << "service output (tail):\n"
                      << Tail(installed_.ServiceOutput(), 4000) << "\n";
        }
    }

    static std::string Tail(const std::string& text, std::size_t bytes) {
        return text.size() > bytes ? text.substr(text.size() - bytes) : text;
    }

    // One start, status polls, stop and release of the owner; the failure in
    // words, or "".
    std::string Cycle(SessionMode mode) {
        auto owner = installed_.StartSession(mode);
        if (!owner) {
            return "start not accepted";
        }
        const auto upLimit = Clock::now() + 60s;
        ServiceStatus status;
        while (!(status = installed_.Status()).tunnel ||
               (mode == SessionMode::Proxy && !InstalledService::SystemProxySet())) {
            if (!status.valid || !status.running) {
                return "status while connecting: valid=" + std::to_string(status.valid) +
                       " running=" + std::to_string(status.running);
            }
            if (Clock::now() > upLimit) {
                return "tunnel not up within 60 s";
            }
            std::this_thread::sleep_for(50ms);
        }
        if (!status.running) {
            return "tunnel up but not running";
        }
        const CtlResult stop = installed_.Ctl({"stop"});
        if (stop.exitCode != 0 || stop.output != "OK\n") {
            return "stop answered " + std::to_string(stop.exitCode) + " " + stop.output;
        }
        status = installed_.Status();
        if (!status.valid || status.running || status.tunnel) {
            return "status after stop: valid=" + std::to_string(status.valid) +
                   " running=" + std::to_string(status.running) +
                   " tunnel=" + std::to_string(status.tunnel);
        }
        if (InstalledService::SystemProxySet()) {
            return "system proxy still set after the stop";
        }
        const std::optional<int> ownerExit = InstalledService::ReleaseOwner(*owner);
        if (ownerExit != 0) {
            return "owner exit " + std::to_string(ownerExit.value_or(-1));
        }
        return "";
    }

    // The service's holdings once a stop has settled: the stop's detached
    // helpers (output pumps, the DNS restore) end shortly after it.
    ProcessHoldings SettledHoldings(const ProcessHoldings* expected) {
        ProcessHoldings now;
        const auto limit = Clock::now() + 10s;
        do {
            now = HoldingsOf(installed_.pid());
            const bool settled = now.children.empty() &&
                                 (expected == nullptr || (now.threads == expected->threads &&
                                                          now.openFiles == expected->openFiles));
            if (settled) {
                break;
            }
            std::this_thread::sleep_for(100ms);
        } while (Clock::now() < limit);
        return now;
    }

    // `cycles` cycles of one kind; the first one sets the holdings and the
    // machine picture that every later cycle must give back.
    void RunCycles(SessionMode mode, int cycles, ProcessHoldings& firstHoldings) {
        CycleTimes times;
        MachinePicture afterFirst;
        for (int cycle = 1; cycle <= cycles; ++cycle) {
            const auto begin = Clock::now();
            const std::string failure = Cycle(mode);
            times.Add(Clock::now() - begin);
            ASSERT_EQ(failure, "") << ModeName(mode) << " cycle " << cycle;
            if (cycle == 1) {
                firstHoldings = SettledHoldings(nullptr);
                afterFirst = TakeMachinePicture(machine_);
                EXPECT_TRUE(firstHoldings.children.empty()) << Describe(firstHoldings);
            }
        }
        const ProcessHoldings last = SettledHoldings(&firstHoldings);
        EXPECT_TRUE(last.children.empty()) << Describe(last);
        EXPECT_EQ(last.threads, firstHoldings.threads)
            << "first: " << Describe(firstHoldings) << "\nlast: " << Describe(last);
        EXPECT_EQ(last.openFiles, firstHoldings.openFiles)
            << "first: " << Describe(firstHoldings) << "\nlast: " << Describe(last);
        const PictureChange change = Compare(afterFirst, TakeMachinePicture(machine_));
        EXPECT_TRUE(change.empty())
            << "machine after " << ModeName(mode) << " cycle 1 and after the last:\n"
            << Describe(change);
        std::cout << "soak " << ModeName(mode) << ": " << times.Summary()
                  << "; service after first and last cycle: " << firstHoldings.threads
                  << " threads, " << firstHoldings.openFiles.size() << " fds, "
                  << firstHoldings.children.size() << " children -> " << last.threads
                  << " threads, " << last.openFiles.size() << " fds, " << last.children.size()
                  << " children" << std::endl;
    }

    void RunSoak(SessionMode mode);

    TempMachine machine_;
    InstalledService installed_{machine_};
};

// `cycles` sessions of one kind served by one service process, then the
// whole run compared with the service's first session and the machine and
// log with their state before the service started.
void Soak::RunSoak(SessionMode mode) {
    const int cycles = SoakCycles();
    const bool vpn = mode == SessionMode::Vpn;
    std::cout << "soak: " << cycles << " " << ModeName(mode) << " cycles" << std::endl;
    // A log just below the rotation limit: the run rotates it once.
    SeedLog(kLogRotationLimit - 600, "soak");
    const std::size_t seeded = AuditLog().lines.size();
    const MachinePicture before = TakeMachinePicture(machine_);

    ASSERT_TRUE(installed_.Start());
    const ProcessHoldings idle = SettledHoldings(nullptr);
    ProcessHoldings holdings;
    RunCycles(mode, cycles, holdings);
    // A first session leaves nothing in the service either: its threads (main,
    // service, pipe server, UI watchdog) and files are there before it.
    EXPECT_EQ(holdings.threads, idle.threads);
    EXPECT_EQ(holdings.openFiles, idle.openFiles);
    std::cout << "soak: service before the first session: " << Describe(idle) << std::endl;
    ASSERT_EQ(installed_.Stop(), 0);
    // A statistics query the poller started just before the last stop may
    // still be ending (the core it asked is gone); nothing else may stay.
    EXPECT_TRUE(WaitFor([&] { return ProcessesOfMachine(machine_.root()).empty(); }, 10s))
        << CommandLines(ProcessesOfMachine(machine_.root()));

    const std::vector<std::string> unexplained =
        UnexplainedFirstUse(Compare(before, TakeMachinePicture(machine_)));
    EXPECT_THAT(unexplained, ::testing::IsEmpty());

    const LogAudit log = AuditLog();
    EXPECT_THAT(log.malformed, ::testing::IsEmpty());
    EXPECT_TRUE(log.rotated);
    EXPECT_GT(log.previousSize, kLogRotationLimit);
    EXPECT_LE(log.currentSize, kLogRotationLimit);
    const auto total = static_cast<std::size_t>(cycles);
    const std::size_t vpnCycles = vpn ? total : 0;
    // Nothing lost across the rotation: the seeded lines and every line of
    // every cycle are there.
    EXPECT_EQ(log.Count(" soak filler line"), seeded);
    EXPECT_EQ(log.Count(" IPC start (payload bytes="), total);
    EXPECT_EQ(log.Count(" IPC start accepted"), total);
    EXPECT_EQ(log.Count(" IPC stop"), total);
    EXPECT_EQ(log.Count(" Tarnvel tunnel ready (SOCKS + TUN path + DNS guard)"), vpnCycles);
    // A VPN start first stops whatever ran, then its stop: two stop lines a
    // VPN cycle. One more comes with every service run, and when the last
    // session was a VPN one, the tear-down's stop and the manager's own at
    // its destruction add one each.
    EXPECT_EQ(log.Count(" Stop completed in "), vpn ? 2 * vpnCycles + 3 : 1);
    EXPECT_EQ(log.Count(" dns-leak: restored DNS on Wi-Fi"), vpnCycles);
    EXPECT_EQ(log.Count(" TarnvelTunnel service starting"), 1u);
    EXPECT_EQ(log.Count(" TarnvelTunnel: stopped"), 1u);
    // Other tests that run at the same time may hold the statistics API's
    // default port; a start then moves to a free port and says so.
    std::vector<std::string> errors = log.LinesWith(
        {"ERROR", "FAILED", "failed", "xception", "unexpectedly", "WARNING", "did not"});
    std::erase_if(errors, [](const std::string& line) {
        return std::regex_search(line,
                                 std::regex(R"(WARNING: API port \d+ busy .* remapped to \d+$)"));
    });
    EXPECT_THAT(errors, ::testing::IsEmpty());
    std::cout << "soak: log " << log.lines.size() << " lines, rotated at " << log.previousSize
              << " bytes, current " << log.currentSize << " bytes" << std::endl;
}

// The two kinds run as separate tests, each with its own machine and
// service, so the test command can run them side by side.
TEST_F(Soak, ManyVpnSessionsLeaveServiceMachineAndLogAsAfterTheFirst) {
    RunSoak(SessionMode::Vpn);
}

TEST_F(Soak, ManyProxySessionsLeaveServiceMachineAndLogAsAfterTheFirst) {
    RunSoak(SessionMode::Proxy);
}

}  // namespace
}  // namespace tarnvel::testing
