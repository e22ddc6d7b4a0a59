#pragma once
// An emulated machine for the DNS tests: the typical home machine with its
// system-program stand-ins, optionally more adapters, and the tunnel
// adapter "Tarnvel" held open through the Wintun port.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/host/winsim/machine_state.h"
#include "platform/wintun_library.h"
#include "tests/support/temp_machine.h"

namespace tarnvel::testing {

class DnsMachineTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Adds a physical adapter (Ethernet unless said otherwise).
    void AddPhysicalAdapter(const std::string& name, bool up, bool dhcp,
                            const std::vector<std::string>& staticDns,
                            platform::AdapterType type = platform::AdapterType::Ethernet);

    // Opens "Tarnvel" through the Wintun port; its LUID.
    std::uint64_t OpenTunnelAdapter();

    // An executable file standing for xray.exe.
    std::string XrayPath();

    // The support log so far.
    std::string Log();

    TempMachine root_;
    std::unique_ptr<platform::WintunLibrary> wintun_;
    platform::WintunAdapterHandle tunnel_;
};

// The whole machine in its file form, without what only counts activity
// (flush and id counters, engine sessions) and without registry keys that
// hold no value.
std::string ComparableMachine(platform::winsim::MachineState machine);

// The adapter of that name as the emulation holds it.
platform::winsim::Adapter AdapterNamed(const std::string& name);

// Number of occurrences of `needle` in `text`.
std::size_t CountOf(const std::string& text, const std::string& needle);

}  // namespace tarnvel::testing
