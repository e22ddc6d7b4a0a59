#pragma once
// A typical home machine with the system program stand-ins installed, and a
// journal of every cmd.exe and netsh.exe command line the code under test
// starts.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/host/winsim/machine_state.h"
#include "platform/wintun_library.h"
#include "tests/support/temp_machine.h"

namespace tarnvel::testing {

class NetworkTest : public ::testing::Test {
  protected:
    void SetUp() override;

    // Changes the emulated machine.
    static void Edit(const std::function<void(platform::winsim::MachineState&)>& change);

    // Opens a Wintun adapter of that name (held until the test ends); its
    // interface index.
    std::uint32_t AddTunnelAdapter(const std::string& name);

    // The arguments of every journalled program start, as "<program> <args>"
    // (e.g. "cmd.exe /C route DELETE 1.2.3.4"), in order.
    [[nodiscard]] std::vector<std::string> Commands() const;
    void ClearCommands() const;

    static std::string Log();
    static std::size_t Count(const std::string& text, const std::string& part);

    // Routes of the current table as "dest/mask via nexthop if=n".
    static std::vector<std::string> Routes();
    static bool HasRoute(const std::string& destination, const std::string& mask,
                         const std::string& nextHop);

    TempMachine root_;
    std::string journal_;
    std::unique_ptr<platform::WintunLibrary> wintun_;
};

}  // namespace tarnvel::testing
