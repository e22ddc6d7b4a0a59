#pragma once
// The emulated machine as lines of text, for before/after comparisons: the
// inspector's full view (adapters, routes, DNS, WFP, registry, firewall,
// proxy, devices, network profiles), the live Wintun handles, tun2socks
// bridges and WFP sessions, and the files the service keeps on disk outside
// its log. Counters that every healthy session moves are masked:
//  - "resolver cache flushes": each connect flushes the resolver cache;
//  - the proxy's "change-notices": each proxy start and stop notifies the
//    system of changed settings; neither leaves anything behind.

#include <string>
#include <vector>

#include "tests/support/temp_machine.h"

namespace tarnvel::testing {

using MachinePicture = std::vector<std::string>;

MachinePicture TakeMachinePicture(const TempMachine& machine);

struct PictureChange {
    std::vector<std::string> added;    // in the later picture only
    std::vector<std::string> removed;  // in the earlier picture only
    [[nodiscard]] bool empty() const { return added.empty() && removed.empty(); }
};

PictureChange Compare(const MachinePicture& before, const MachinePicture& after);

std::string Describe(const PictureChange& change);

}  // namespace tarnvel::testing
