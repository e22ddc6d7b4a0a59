#pragma once
// The emulated machine's state file, shared by every process of one machine
// root: <root>/winsim/machine.state, changed only under an exclusive flock on
// <root>/winsim/machine.lock and replaced whole by a rename, so no reader
// ever sees half a change and two writers never lose each other's change.
//
// Every load drops what belonged to processes that have ended (dynamic WFP
// sessions, Wintun handles, tun2socks bridges). A damaged file is moved aside
// to machine.state.damaged and the machine starts fresh; the reason is kept
// for StartFromFreshMachineIfDamaged().

#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/host/winsim/machine_state.h"

namespace tarnvel::platform::winsim {

std::string MachineStateFile();

// Runs `change` on the current machine under the lock and saves the machine
// when `change` returns true (or when ended processes were dropped).
void UpdateMachine(const std::function<bool(MachineState&)>& change);

// A copy of the current machine.
MachineState ReadMachine();

// Replaces the whole machine (tarnvel-winsim init and reset, tests).
void ReplaceMachine(const MachineState& machine);

struct MachineInspection {
    std::optional<MachineState> machine;  // empty when the file is damaged
    std::string problem;                  // why, in words for a person
};

// Reads the file as it is, without repairing or saving anything. A missing
// file is a fresh machine.
MachineInspection InspectMachine();

// For the service's start: when the state file is damaged, moves it aside,
// starts from a fresh machine and answers why; also answers a repair that an
// earlier call made since the last time. Empty when the machine was sound.
std::optional<std::string> StartFromFreshMachineIfDamaged();

// Holds the machine lock across several changes that must land together or
// not at all (a WFP transaction). While it is open, UpdateMachine and
// ReadMachine on the thread that opened it work on the held copy; other
// threads and processes wait. Destroying it without Commit() discards the
// changes, on whichever thread that happens.
class MachineTransaction {
  public:
    MachineTransaction();
    ~MachineTransaction();
    MachineTransaction(const MachineTransaction&) = delete;
    MachineTransaction& operator=(const MachineTransaction&) = delete;

    [[nodiscard]] bool held() const { return fd_ >= 0; }
    void Commit();

  private:
    void Release();

    int fd_ = -1;
    MachineState state_;
    std::thread::id owner_;
};

}  // namespace tarnvel::platform::winsim
