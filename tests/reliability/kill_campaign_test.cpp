// Random-kill campaign: sessions of both kinds whose service dies by SIGKILL
// at a random moment (while the service starts, while the session connects,
// while it is up, while it stops, or after), followed by a fresh service
// start (its start-up recovery runs) and a service stop. The machine must
// then be as it was before the session, apart from what the table below
// allows to stay after a crash.
//
// TARNVEL_KILL_SEED replays a campaign (the seed is printed);
// TARNVEL_KILL_SESSIONS sets the number of sessions.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "tests/reliability/installed_service.h"
#include "tests/reliability/log_audit.h"
#include "tests/reliability/machine_picture.h"
#include "tests/reliability/process_census.h"

namespace tarnvel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultSessions = 50;

// What may stay after the service was killed and started and stopped again.
// A line of the comparison (or a process left running, as "process <name>")
// that matches none of these fails.
struct Leftover {
    const char* name;
    const char* line;  // regular expression over an added picture line
    const char* reason;
};
const Leftover kLeftovers[] = {
    {"the session's core process", R"(^process v2ray$)",
     "the core outlives a killed service: a proxy session's core keeps serving the proxy "
     "the machine still names until the next proxy session; a VPN session's core is ended "
     "by the restarted service's stop through its image path under the service folder on "
     "Windows, but here it runs as Debian's v2ray, outside that folder. The test ends it"},
    {"server and panel host routes",
     R"(^== routes IPv4 .* ::   127\.0\.0\.[256] mask 255\.255\.255\.255 via 192\.168\.1\.1 .*)",
     "bypass host routes are known only to the killed process; start-up recovery removes "
     "the tunnel's default route and address, not host routes, and the next session "
     "deletes each of its routes before adding it"},
    {"stored system proxy texts",
     R"(^== proxy flags=1 server="socks=localhost:\d+" bypass=".*" change-notices=\(masked\)$)",
     "nothing at start-up touches the system proxy, but the restarted service's exit stops "
     "its proxy session object, which sets the proxy to direct: a killed session's proxy "
     "does not outlive that stop; its server and bypass texts stay stored, without effect"},
    {"tunnel adapter DNS servers", R"(^== dns Tarnvel: ipv4 [0-9., ]+ \(static\); ipv6 \(dhcp\)$)",
     "a stop leaves the tunnel adapter's DNS servers as set; a kill between the commands "
     "that set them leaves only the first, until the next session sets them all"},
    {"LAN bypass route missing",
     R"(^== routes IPv4 .* ::   198\.51\.100\.0 mask 255\.255\.255\.0 via 192\.168\.1\.1 .*)",
     "LAN bypass routes stay after a stop; a session deletes each before adding it, so a "
     "kill between the two leaves it missing until the next session adds it"},
    {"staged proxy configuration", R"(^file Windows/Temp/rudirir_oveda/xray_config_\d+\.json$)",
     "the proxy session's temporary file is deleted only by that session's stop"},
    {"staged VPN configuration", R"(^file Windows/Temp/rudirir_oveda_vpn/vpn_config_active\.json$)",
     "only the session that staged it deletes it; the next VPN session overwrites it"},
};

// Lines of the state before that may be gone afterwards: the proxy's direct
// setting, which a set proxy replaces, and lines that the table covers: a
// leftover of an earlier kill that this session's start or stop cleaned up
// (its routes are deleted before they are added, its proxy stop sets the
// proxy to direct), or a kept route or DNS list that the kill cut short.
const char* const kReplaced = R"(^== proxy flags=1 .*)";

const Leftover* Explain(const std::string& line) {
    for (const Leftover& leftover : kLeftovers) {
        if (std::regex_match(line, std::regex(leftover.line))) {
            return &leftover;
        }
    }
    return nullptr;
}

int EnvironmentNumber(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? static_cast<int>(std::strtoul(text, nullptr, 10))
                                            : fallback;
}

enum class Phase { ServiceStarting, Connecting, Up, Stopping, Stopped };

const char* PhaseName(Phase phase) {
    switch (phase) {
        case Phase::ServiceStarting:
            return "service starting";
        case Phase::Connecting:
            return "session starting";
        case Phase::Up:
            return "session up";
        case Phase::Stopping:
            return "session stopping";
        case Phase::Stopped:
            return "session stopped";
    }
    return "?";
}

class KillCampaign : public ::testing::Test {
  protected:
    // How long a start and a stop of each kind take here, from one clean
    // session each; the kill delays are drawn over these.
    void MeasureCleanSessions() {
        ASSERT_TRUE(installed_.Start());
        for (SessionMode mode : {SessionMode::Vpn, SessionMode::Proxy}) {
            const auto begin = Clock::now();
            auto owner = installed_.StartSession(mode);
            ASSERT_NE(owner, nullptr);
            while (!installed_.Status().tunnel ||
                   (mode == SessionMode::Proxy && !InstalledService::SystemProxySet())) {
                ASSERT_LT(Clock::now() - begin, 60s);
                std::this_thread::sleep_for(50ms);
            }
            const auto up = Clock::now();
            ASSERT_EQ(installed_.Ctl({"stop"}).exitCode, 0);
            const auto stopped = Clock::now();
            InstalledService::ReleaseOwner(*owner);
            startTime_[mode] = up - begin;
            stopTime_[mode] = stopped - up;
        }
        ASSERT_EQ(installed_.Stop(), 0);
    }

    // Ends what a killed service left running for this machine; answers the
    // executables' names. A statistics query the service had started (the
    // core's "api" command line, behind the adapter v2ctl) ends by itself once
    // answered, so programs other than the core get some seconds to end
    // first; `transient` counts those that did.
    std::vector<std::string> EndOrphans(std::map<std::string, int>& transient) {
        std::map<int, std::string> seen;
        const auto limit = Clock::now() + 5s;
        for (;;) {
            bool onlyCores = true;
            for (int pid : ProcessesOfMachine(machine_.root())) {
                seen.emplace(pid, ExecutableName(pid));
                onlyCores = onlyCores && seen[pid] == "v2ray";
            }
            if (onlyCores || Clock::now() > limit) {
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
        std::vector<std::string> names;
        for (int round = 0; round < 50; ++round) {
            const std::vector<int> pids = ProcessesOfMachine(machine_.root());
            if (pids.empty()) {
                break;
            }
            for (int pid : pids) {
                names.push_back(ExecutableName(pid));
                seen.erase(pid);
                ::kill(pid, SIGKILL);
            }
            std::this_thread::sleep_for(100ms);
        }
        for (const auto& [pid, name] : seen) {
            ++transient[name];
        }
        return names;
    }

    // One session killed at `delay` after the service was started; the
    // phase the kill landed in.
    Phase KillDuring(SessionMode mode, Clock::duration delay, Clock::duration holdUp) {
        const auto begin = Clock::now();
        const auto killAt = begin + delay;
        std::unique_ptr<TestProcess> owner;
        std::unique_ptr<TestProcess> stopper;
        Phase phase = Phase::ServiceStarting;
        Clock::time_point upAt;
        installed_.Launch();
        const int pid = installed_.pid();
        std::thread killer([pid, killAt] {
            std::this_thread::sleep_until(killAt);
            ::kill(pid, SIGKILL);
        });
        if (installed_.WaitUntilServing() && Clock::now() < killAt) {
            phase = Phase::Connecting;
            owner = installed_.StartSession(mode);
            while (owner && Clock::now() < killAt) {
                if (phase == Phase::Connecting && installed_.Status().tunnel &&
                    (mode == SessionMode::Vpn || InstalledService::SystemProxySet())) {
                    phase = Phase::Up;
                    upAt = Clock::now();
                } else if (phase == Phase::Up && Clock::now() - upAt >= holdUp) {
                    phase = Phase::Stopping;
                    stopper = installed_.CtlInBackground({"stop"});
                } else if (phase == Phase::Stopping && stopper->Wait(0ms)) {
                    phase = Phase::Stopped;
                }
                std::this_thread::sleep_for(20ms);
            }
        }
        killer.join();
        EXPECT_EQ(installed_.WaitForExit(30s), 128 + SIGKILL);
        if (owner) {
            InstalledService::ReleaseOwner(*owner);
        }
        if (stopper) {
            stopper->Wait(30s);
        }
        return phase;
    }

    TempMachine machine_;
    InstalledService installed_{machine_};
    std::map<SessionMode, Clock::duration> startTime_;
    std::map<SessionMode, Clock::duration> stopTime_;
};

TEST_F(KillCampaign, KilledServiceIsUndoneByTheNextStartAndStop) {
    const unsigned seed =
        static_cast<unsigned>(EnvironmentNumber("TARNVEL_KILL_SEED", std::random_device{}()));
    const int sessions = EnvironmentNumber("TARNVEL_KILL_SESSIONS", kDefaultSessions);
    std::cout << "kill campaign: " << sessions << " sessions, TARNVEL_KILL_SEED=" << seed
              << std::endl;
    std::mt19937 random(seed);
    MeasureCleanSessions();
    if (HasFatalFailure()) {
        return;
    }
    for (SessionMode mode : {SessionMode::Vpn, SessionMode::Proxy}) {
        std::cout << "kill campaign: clean " << ModeName(mode) << " session starts in "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(startTime_[mode]).count()
                  << " ms, stops in "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(stopTime_[mode]).count()
                  << " ms" << std::endl;
    }

    int survived = 0;
    std::map<std::string, int> phases;
    std::map<std::string, int> leftoversSeen;
    std::map<std::string, int> transientSeen;
    for (int session = 1; session <= sessions; ++session) {
        const SessionMode mode = random() % 2 == 0 ? SessionMode::Vpn : SessionMode::Proxy;
        // Service start (about a second here), the session's start, some
        // time up, its stop, and a little more. The seed fixes the mode and
        // the kill's place as a share of that span; the span itself follows
        // the durations measured on this machine.
        const auto holdUp = std::chrono::milliseconds(500 + random() % 1500);
        const auto span = 1500ms + startTime_[mode] + holdUp + stopTime_[mode] + 300ms;
        const double share = std::uniform_real_distribution<double>(0.0, 1.0)(random);
        const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(share * span);
        const MachinePicture before = TakeMachinePicture(machine_);

        const Phase phase = KillDuring(mode, delay, holdUp);
        SCOPED_TRACE(std::string("session ") + std::to_string(session) + " " + ModeName(mode) +
                     " killed after " + std::to_string(delay.count()) + " ms (" + PhaseName(phase) +
                     "), TARNVEL_KILL_SEED=" + std::to_string(seed));
        ++phases[PhaseName(phase)];

        // The SCM starts the service again: start-up recovery, then a stop.
        const bool restarted = installed_.Start();
        EXPECT_TRUE(restarted);
        const ServiceStatus status = installed_.Status();
        EXPECT_TRUE(status.valid && !status.running && !status.tunnel);
        const std::optional<int> stopped = installed_.Stop();
        EXPECT_EQ(stopped, 0);
        // The restarted service's stop has ended an orphaned tun2socks; what
        // still runs must be in the table.
        std::vector<std::string> unexplained;
        for (const std::string& name : EndOrphans(transientSeen)) {
            const Leftover* leftover = Explain("process " + name);
            if (leftover != nullptr) {
                ++leftoversSeen[leftover->name];
            } else {
                unexplained.push_back("process " + name);
            }
        }

        const PictureChange change = Compare(before, TakeMachinePicture(machine_));
        for (const std::string& line : change.added) {
            const Leftover* leftover = Explain(line);
            if (leftover != nullptr) {
                ++leftoversSeen[leftover->name];
            } else {
                unexplained.push_back("+ " + line);
            }
        }
        for (const std::string& line : change.removed) {
            const Leftover* leftover = Explain(line);
            if (leftover != nullptr) {
                ++leftoversSeen[std::string(leftover->name) + " (line gone)"];
            } else if (!std::regex_match(line, std::regex(kReplaced))) {
                unexplained.push_back("- " + line);
            }
        }
        const std::string output = installed_.ServiceOutput();
        EXPECT_THAT(unexplained, ::testing::IsEmpty())
            << "restarted service's output (tail):\n"
            << output.substr(output.size() > 3000 ? output.size() - 3000 : 0);
        if (restarted && stopped == 0 && unexplained.empty()) {
            ++survived;
        }
    }

    std::cout << "kill campaign: kills survived " << survived << " of " << sessions << std::endl;
    for (const auto& [phase, count] : phases) {
        std::cout << "  killed while " << phase << ": " << count << std::endl;
    }
    for (const auto& [name, count] : leftoversSeen) {
        std::cout << "  leftover \"" << name << "\" after " << count << " kill(s)" << std::endl;
    }
    for (const auto& [name, count] : transientSeen) {
        std::cout << "  orphaned " << name << " ended by itself after " << count << " kill(s)"
                  << std::endl;
    }
    EXPECT_EQ(survived, sessions);
    // Each line is one append: a kill never leaves half a line in the log.
    EXPECT_THAT(AuditLog().malformed, ::testing::IsEmpty());
}

}  // namespace
}  // namespace tarnvel::testing
