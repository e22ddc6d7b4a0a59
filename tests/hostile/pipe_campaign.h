#pragma once
// The real service in console mode on a fresh emulated machine, installed
// with tarnvelctl, a UI that stays, the recording core (the Xray stand-in
// behind a program that records its command line) and the tun2socks
// stand-in. The system programs and the core append what they are given to
// one command log, so a test sees every argument that reached a program.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/temp_machine.h"
#include "tests/support/test_process.h"
#include "tests/vpn/children_fixtures.h"

namespace tarnvel::testing {

struct Outcome {
    std::string reply;  // what tarnvelctl printed for the start
    bool tunnelUp = false;
};

class PipeCampaign : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A VPN client configuration to `serverAddress` (raw text between the
    // quotes) with `extraTop` spliced into the root object.
    std::string VpnConfig(const std::string& serverAddress, const std::string& extraTop) const;

    // Sends the start through the pipe (by a UI that stays), waits until the
    // tunnel is up or the session has ended, then (for up to 15 s) until the
    // command log holds a line with `awaitedRecord`, then stops it.
    Outcome RunSession(const std::string& config, bool proxyMode = false,
                       const std::string& awaitedRecord = "");

    // Records of the command log since the last call: program, then arguments.
    std::vector<std::vector<std::string>> TakeCommands();

    // Every file and folder below the machine root and the install folder,
    // relative to the root, except the command log.
    std::set<std::string> Tree() const;

    std::string Ctl(const std::vector<std::string>& arguments);

    TempMachine machine_;
    std::filesystem::path install_;
    std::string commandLog_;
    std::size_t commandLogRead_ = 0;
    std::unique_ptr<LocalHttpServer> http_;
    std::uint16_t socksPort_ = 0;
    std::unique_ptr<TestProcess> service_;
};

// The distinct records of system programs (netsh, route, ipconfig, cmd),
// sorted: how often an idempotent clean-up repeats depends on timing.
std::vector<std::vector<std::string>> SystemProgramRecords(
    const std::vector<std::vector<std::string>>& records);

std::string Describe(const std::vector<std::string>& record);

}  // namespace tarnvel::testing
