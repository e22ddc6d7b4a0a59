#pragma once
// Machines to start from.

#include "platform/host/winsim/machine_state.h"

namespace tarnvel::platform::winsim {

// The registry key under which Windows keeps network profiles.
inline constexpr const char* kProfilesKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkList\\Profiles";

// A machine without a network: the loopback adapter "Loopback
// Pseudo-Interface 1" (index 1, 127.0.0.1/8, ::1) and its routes, and the
// DNS client's parameters key. What `tarnvel-winsim reset` gives.
MachineState FreshMachine();

// The typical home machine (`tarnvel-winsim init`): the loopback adapter and
// one Wi-Fi adapter "Wi-Fi" (index 12, DHCP, 192.168.1.23/24, gateway and DNS
// 192.168.1.1, automatic interface metric 35, an IPv6 address and an IPv6
// default route), its physical default route via 192.168.1.1 with the
// connected routes Windows shows, its device node and its network profile
// "HomeNet".
MachineState TypicalHomeMachine();

}  // namespace tarnvel::platform::winsim
