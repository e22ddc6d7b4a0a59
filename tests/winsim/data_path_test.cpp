/*
 * Tests how DecideTcpPath picks the path for a TCP connection to a public address on the emulated
 * machine. With the typical machine it goes direct over Wi-Fi. BuildTunnel adds a Wintun adapter
 * and a netsh default route; after that the path needs a SOCKS bridge registered for the adapter.
 * A host route through the physical gateway bypasses the tunnel. A bridge registered by a killed
 * helper process no longer counts. Clearing the Wintun handles removes the adapter together with
 * its routes.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "platform/host/winsim/data_path.h"
#include "platform/host/winsim/machine_rules.h"
#include "platform/wintun_library.h"
#include "tests/support/test_process.h"
#include "tests/winsim/machine_fixture.h"
#include "tools/winsim/system_programs.h"

namespace tarnvel::testing {
namespace {

using platform::winsim::DecideTcpPath;
using platform::winsim::TcpPath;

constexpr platform::Ipv4Address kPublic = 0x01000001;  // 1.0.0.1

class DataPathTest : public MachineTest {
  protected:
    // The tunnel as the connect sequence builds it: adapter, address, metric
    // and default route through netsh.
    void BuildTunnel() {
        // LoadWintunLibrary needs a file at this path under the test's temporary root.
        std::ofstream(root_.Path("wintun.dll")) << "wintun stand-in\n";
        library_ = platform::LoadWintunLibrary(root_.Path("wintun.dll")).library;
        // An ASSERT inside a void helper ends only the helper, so a test calling BuildTunnel goes
        // on after a failure here.
        ASSERT_TRUE(
            library_
                ->CreateAdapter("Tarnvel", "Tarnvel",
                                *platform::ParseGuid("{3C1F7A52-9D4E-4E01-9A11-6B2D8C0E5F14}"))
                .adapter);
        for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
                 {"interface", "ip", "set", "address", "name=Tarnvel", "source=static",
                  "addr=10.0.85.2", "mask=255.255.255.0", "gateway=none"},
                 {"interface", "ipv4", "set", "interface", "interface=Tarnvel", "metric=1"},
                 {"interface", "ip", "add", "route", "0.0.0.0/0", "Tarnvel", "10.0.85.1",
                  "metric=1"}}) {
            // Both stdout and stderr go into out_, which is printed when a command fails.
            ASSERT_EQ(winsim_tools::RunNetsh(command, {out_, out_}), 0) << out_.str();
        }
    }

    // Holds the library object for the rest of the test; see the last test for what resetting it
    // does not do.
    std::unique_ptr<platform::WintunLibrary> library_;
    std::ostringstream out_;
};

TEST_F(DataPathTest, PhysicalRouteGoesStraightOut) {
    TcpPath path = DecideTcpPath(kPublic);
    EXPECT_EQ(path.kind, TcpPath::Kind::Direct);
    EXPECT_EQ(path.adapterName, "Wi-Fi");
}

TEST_F(DataPathTest, TunnelRouteNeedsALiveBridge) {
    BuildTunnel();
    TcpPath path = DecideTcpPath(kPublic);
    // The tunnel route wins, but no bridge is registered for it yet, so the path is unreachable
    // while still naming the adapter.
    EXPECT_EQ(path.kind, TcpPath::Kind::Unreachable);
    EXPECT_EQ(path.adapterName, "Tarnvel");

    platform::winsim::RegisterSocksBridge("Tarnvel", "127.0.0.1", 10808);
    path = DecideTcpPath(kPublic);
    EXPECT_EQ(path.kind, TcpPath::Kind::ThroughSocks);
    EXPECT_EQ(path.socksHost, "127.0.0.1");
    EXPECT_EQ(path.socksPort, 10808);

    // A host route through the physical gateway bypasses the tunnel.
    ASSERT_EQ(winsim_tools::RunRoute(
                  {"ADD", "1.0.0.1", "MASK", "255.255.255.255", "192.168.1.1", "METRIC", "1"},
                  {out_, out_}),
              0);
    EXPECT_EQ(DecideTcpPath(kPublic).kind, TcpPath::Kind::Direct);
    platform::winsim::UnregisterSocksBridge("Tarnvel");
    EXPECT_EQ(DecideTcpPath(0x08080808).kind, TcpPath::Kind::Unreachable);
}

TEST_F(DataPathTest, BridgeOfAKilledProcessIsGone) {
    BuildTunnel();
    // The helper's bridge-hold mode registers the bridge from a separate process and prints
    // "ready" once it is in place.
    TestProcess bridge(HelperPath(), {"bridge-hold", "Tarnvel", "10900"});
    ASSERT_TRUE(bridge.WaitForStdout("ready", std::chrono::seconds(20))) << bridge.Stderr();
    EXPECT_EQ(DecideTcpPath(kPublic).socksPort, 10900);
    // SIGKILL gives the helper no chance to unregister, so the unreachable result below depends on
    // the bridge being tied to a live process.
    bridge.Kill(SIGKILL);
    bridge.Wait(std::chrono::seconds(20));
    EXPECT_EQ(DecideTcpPath(kPublic).kind, TcpPath::Kind::Unreachable);
}

TEST_F(DataPathTest, ClosedTunnelAdapterTakesItsRoutesAlong) {
    BuildTunnel();
    platform::winsim::RegisterSocksBridge("Tarnvel", "127.0.0.1", 10808);
    library_.reset();  // the library object does not close adapters
    // Clears the handles and recomputes Wintun presence, which takes the adapter, and with it the
    // tunnel routes, out of the machine.
    platform::winsim::UpdateMachine([](platform::winsim::MachineState& machine) {
        machine.wintunHandles.clear();
        platform::winsim::UpdateWintunPresence(machine);
        return true;
    });
    EXPECT_EQ(DecideTcpPath(kPublic).kind, TcpPath::Kind::Direct);
}

}  // namespace
}  // namespace tarnvel::testing
