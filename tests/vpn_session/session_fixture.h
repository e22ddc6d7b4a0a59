#pragma once
// A VPN session on a fresh emulated home machine, with real children: the
// real core (Debian's v2ray behind its adapter) or the Xray stand-in as the
// client, a second v2ray as the VPN server on loopback whose outbound sends
// every connection to a local HTTP server, and the tun2socks stand-in.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/loopback_port.h"
#include "tests/support/temp_machine.h"
#include "tests/support/test_process.h"
#include "tests/vpn/children_fixtures.h"
#include "vpn/session_settings.h"
#include "vpn/vpn_service.h"

namespace tarnvel::testing {

// The parts of the emulated machine a session may change, as text: IPv4
// routes, adapters with addresses, DNS and metrics, firewall rules, WFP
// objects, bridges. LAN routes and the tunnel adapter's interface metric are
// left out when `ignoreKept` is set: a stop keeps them on purpose. With
// `recreatedTunnel` the tunnel adapter's interface index and the network
// profiles are left out too: a split-tunnel session hands the adapter to
// Xray, and the stop creates the persistent one again.
std::string MachineSnapshot(bool ignoreKept, bool recreatedTunnel = false);

// Routes of the emulated table as "dest/mask via nexthop if=<n>" lines.
std::string RouteLines();

enum class ClientCore { RealCore, Standin };

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Copies the client core, tun2socks and the data files into the
    // application folder and makes it the working directory.
    void InstallComponents(ClientCore core, bool withTun2Socks = true);
    // Starts the loopback VPN server (v2ray) for the real core.
    void StartServer();
    // Creates the session (which prepares the persistent adapter).
    void CreateSession();

    // A client configuration: SOCKS inbound "socks-in", vmess outbound
    // "proxy" to `serverHost`, "direct"; `extraTop` is spliced into the root
    // object (client metadata, a "standin" fault object).
    std::string ClientConfig(const std::string& serverHost = "127.0.0.2",
                             const std::string& extraTop = "") const;

    // Waits until the session's connect thread has ended (callback seen).
    bool WaitForEnd(std::chrono::milliseconds limit = std::chrono::seconds(60));
    bool WaitForLog(const std::string& text,
                    std::chrono::milliseconds limit = std::chrono::seconds(60));

    TempMachine machine_;
    std::string appFolder_;
    std::string savedWorkingFolder_;
    std::unique_ptr<LocalHttpServer> http_;
    std::unique_ptr<TestProcess> server_;
    std::uint16_t serverPort_ = 0;
    std::uint16_t socksPort_ = 0;
    SessionSettings settings_;
    std::unique_ptr<VpnService> session_;
    std::atomic<int> callbacks_{0};
};

}  // namespace tarnvel::testing
