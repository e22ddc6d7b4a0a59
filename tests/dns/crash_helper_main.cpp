// A process that brings DNS protection up on the emulated machine and dies
// by SIGKILL at a chosen point, as a crashed service would:
//   tarnvel_test_dns_crash_helper <point> <xray path>
// point: "mid-apply"    - once the first physical adapter is neutralised
//        "after-policy" - once the name resolution policy is set
//        "up"           - protection up: prints "up" and waits to be killed

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "dns/dns_protection.h"
#include "dns/name_resolution_policy.h"
#include "platform/host/winsim/machine_store.h"
#include "platform/registry.h"
#include "vpn/hidden_command.h"

namespace {

namespace winsim = tarnvel::platform::winsim;

bool FirstAdapterNeutralised() {
    winsim::MachineState machine = winsim::ReadMachine();
    const winsim::Adapter* wifi = machine.FindAdapterByName("Wi-Fi");
    return wifi != nullptr && !wifi->dnsFromDhcp && wifi->staticDnsServers.size() == 1 &&
           wifi->staticDnsServers[0] == 0x7F000001;
}

bool PolicySet() {
    tarnvel::platform::RegistryValue value;
    return tarnvel::platform::ReadMachineValue(tarnvel::dns::kSmartNameKey,
                                               tarnvel::dns::kSmartNameValue, value) == 0 &&
           value.dword == 1;
}

// Kills this process the moment `reached` holds.
void KillWhen(std::function<bool()> reached) {
    std::thread([reached = std::move(reached)] {
        while (!reached()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::kill(::getpid(), SIGKILL);
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s mid-apply|after-policy|up <xray path>\n", argv[0]);
        return 2;
    }
    const std::string point = argv[1];
    // What the connect sequence has done before it protects DNS.
    tarnvel::RunHiddenCommand(
        "netsh interface ipv4 set address name=\"Tarnvel\" static 10.0.85.2 255.255.255.0", 5000,
        true);
    tarnvel::RunHiddenCommand("route ADD 0.0.0.0 MASK 0.0.0.0 10.0.85.1 METRIC 1", 5000, true);

    if (point == "mid-apply") {
        KillWhen(FirstAdapterNeutralised);
    } else if (point == "after-policy") {
        KillWhen(PolicySet);
    }
    std::atomic<bool> running{true};
    std::vector<tarnvel::dns::DnsBackupEntry> backups;
    tarnvel::dns::DnsApplySettings settings{{"1.1.1.1", "8.8.8.8"}, argv[2], false};
    const bool up = tarnvel::dns::ApplyDnsLeakProtection("Tarnvel", settings, running, backups);
    std::printf("%s\n", up ? "up" : "failed");
    std::fflush(stdout);
    for (;;) {
        ::pause();
    }
}
