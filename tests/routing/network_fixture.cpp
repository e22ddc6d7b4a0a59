/*
 * Prepares each routing test's emulated machine and gives helpers that change it and read back
 * what the code under test did. SetUp runs the emulator's init, wraps cmd.exe and netsh.exe in
 * shell scripts that append each command line to a journal before executing the moved program, and
 * loads a Wintun library from a file it writes. AddTunnelAdapter uses that library, so it only
 * works after SetUp. Commands and ClearCommands read and truncate the same journal file. Log,
 * Routes and HasRoute read the current log and IPv4 route table; Edit hands the machine state to a
 * change inside UpdateMachine.
 */
#include "tests/routing/network_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "log/log_paths.h"
#include "platform/host/winsim/machine_store.h"
#include "platform/ip_helper.h"
#include "platform/network_types.h"
#include "platform/paths.h"
#include "tests/support/test_process.h"

namespace tarnvel::testing {

namespace fs = std::filesystem;

void NetworkTest::SetUp() {
    TestProcess init(BinaryPath("tarnvel-winsim"), {"init"});
    // ASSERT ends the test when init fails or runs past 20 seconds, with its stderr in the
    // message.
    ASSERT_EQ(init.Wait(std::chrono::seconds(20)), 0) << init.Stderr();

    // cmd.exe and netsh.exe become scripts that note their arguments and
    // then run the stand-in under its own name.
    journal_ = root_.Path("commands.journal");
    const fs::path folder = platform::SystemFolder();
    const fs::path real = folder / "journalled";
    fs::create_directories(real);
    for (const char* name : {"cmd.exe", "netsh.exe"}) {
        // The program moves aside first so the script can take its old path; callers that start
        // cmd.exe or netsh.exe then run the script.
        fs::rename(folder / name, real / name);
        const fs::path script = folder / name;
        // $* joins the arguments with spaces, so argument boundaries are lost in the journal. exec
        // replaces the shell and passes "$@" unchanged, so output and exit status are those of the
        // moved program.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"" << name << " $*\" >> '" << journal_
                              << "'\nexec '" << (real / name).string() << "' \"$@\"\n";
        // owner_all includes execute permission; without it the script could not be started.
        fs::permissions(script, fs::perms::owner_all);
    }

    const std::string dll = root_.Path("wintun.dll");
    std::ofstream(dll) << "wintun\n";
    // Only the library is kept from the load result; SetUp asserts it is non-null before any test
    // body runs.
    wintun_ = std::move(platform::LoadWintunLibrary(dll).library);
    ASSERT_TRUE(wintun_);
}

void NetworkTest::Edit(const std::function<void(platform::winsim::MachineState&)>& change) {
    platform::winsim::UpdateMachine([&](platform::winsim::MachineState& machine) {
        change(machine);
        return true;
    });
}

std::uint32_t NetworkTest::AddTunnelAdapter(const std::string& name) {
    // The counter is shared by every test in the process, so each adapter gets its own GUID: the
    // first call adds 1 to data1, the second adds 2.
    static std::uint32_t next = 1;
    platform::Guid guid = *platform::ParseGuid("{5E000000-1111-2222-3333-444444444444}");
    guid.data1 += next++;
    platform::WintunAdapterResult result = wintun_->CreateAdapter(name, "Tarnvel", guid);
    // EXPECT rather than ASSERT: on failure the lookup below still runs and usually returns 0.
    EXPECT_TRUE(result.adapter) << name << " error " << result.error;
    const std::vector<platform::AdapterInfo> adapters =
        platform::ListAdapters().value_or(std::vector<platform::AdapterInfo>{});
    for (const platform::AdapterInfo& adapter : adapters) {
        if (adapter.friendlyName == name) {
            // The first adapter whose friendly name matches wins.
            return adapter.ifIndex;
        }
    }
    return 0;
}

std::vector<std::string> NetworkTest::Commands() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFileOrEmpty(journal_));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

void NetworkTest::ClearCommands() const {
    // Opening with trunc empties the journal; the stream closes at the end of the statement.
    std::ofstream(journal_, std::ios::trunc);
}

std::string NetworkTest::Log() {
    return ReadFileOrEmpty(CurrentLogPath());
}

std::size_t NetworkTest::Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search resumes one character after each match, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

std::vector<std::string> NetworkTest::Routes() {
    std::vector<std::string> routes;
    // A failed table read counts as an empty table.
    const std::vector<platform::Ipv4RouteRow> table =
        platform::ReadIpv4RouteTable().value_or(std::vector<platform::Ipv4RouteRow>{});
    for (const platform::Ipv4RouteRow& row : table) {
        routes.push_back(platform::FormatIpv4(row.destination) + "/" +
                         platform::FormatIpv4(row.mask) + " via " +
                         platform::FormatIpv4(row.nextHop) + " if=" + std::to_string(row.ifIndex));
    }
    return routes;
}

bool NetworkTest::HasRoute(const std::string& destination, const std::string& mask,
                           const std::string& nextHop) {
    const std::vector<platform::Ipv4RouteRow> table =
        platform::ReadIpv4RouteTable().value_or(std::vector<platform::Ipv4RouteRow>{});
    for (const platform::Ipv4RouteRow& row : table) {
        // Rows are compared as formatted text; interface index and metric are ignored, and the
        // first match returns true.
        if (platform::FormatIpv4(row.destination) == destination &&
            platform::FormatIpv4(row.mask) == mask &&
            platform::FormatIpv4(row.nextHop) == nextHop) {
            return true;
        }
    }
    return false;
}

}  // namespace tarnvel::testing
