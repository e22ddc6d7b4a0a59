/*
 * Keeps the emulated machine in one state file that every process of a machine root shares, and
 * lets callers change it by load, change and save. Each of those steps runs under an exclusive
 * flock on a separate lock file. Writes go to a side file that is renamed over the state file, so
 * a reader sees either the old state or the new one, whole. A damaged file is renamed aside and a
 * fresh machine is saved in its place, and the reason is left in a note file for
 * StartFromFreshMachineIfDamaged. A MachineTransaction holds the lock across many changes and
 * registers its copy per thread. UpdateMachine, ReadMachine and ReplaceMachine on that thread then
 * work on the copy rather than locking again.
 */
#include "platform/host/winsim/machine_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/host/machine_root.h"
#include "platform/host/winsim/machine_rules.h"
#include "platform/host/winsim/state_codec.h"
#include "platform/host/winsim/typical_machine.h"

namespace tarnvel::platform::winsim {
namespace {

// A state file larger than this is taken as damaged rather than read.
constexpr off_t kMaxStateBytes = 64 * 1024 * 1024;

// The machine a thread's open transaction holds. Kept by thread id rather
// than in a thread_local, so that a transaction ended on another thread (a
// session closed elsewhere) still releases its owner's entry.
struct HeldMachines {
    // Guards byThread, which may be read and changed from any thread.
    std::mutex mutex;
    // Each value points at the state_ member of the transaction that thread opened; the entry is
    // removed in MachineTransaction::Release.
    std::unordered_map<std::thread::id, MachineState*> byThread;
};

// A function-local static, so the registry is built on first use, whatever order globals are
// initialised in.
HeldMachines& Held() {
    static HeldMachines held;
    return held;
}

// Null when this thread has no open transaction. Callers then take the file lock themselves. flock
// locks belong to each open file description, so locking again on a fresh descriptor while this
// thread's transaction holds the lock would wait on itself.
MachineState* HeldByThisThread() {
    std::lock_guard lock(Held().mutex);
    auto found = Held().byThread.find(std::this_thread::get_id());
    return found == Held().byThread.end() ? nullptr : found->second;
}

std::string LockFile() {
    return host::MachinePath("winsim/machine.lock");
}

std::string NoteFile() {
    return host::MachinePath("winsim/recovery.note");
}

// Opens the lock file, creating it if needed, and blocks until the exclusive lock is granted,
// retrying when a signal interrupts the wait. Returns the descriptor, which holds the lock until
// it is closed, or -1 when opening or locking fails.
int LockMachine() {
    int fd = ::open(LockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return -1;
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A negative descriptor is ignored, so the result of a failed LockMachine can be passed here
// unchecked.
void UnlockMachine(int fd) {
    if (fd >= 0) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
}

// Missing is kept apart from Unreadable, so that an absent file means a fresh machine rather than
// a damaged one.
enum class ReadStatus { Missing, Read, Unreadable };

// Fills `text` only on Read and `problem` only on Unreadable. A file over kMaxStateBytes is
// refused before any of it is read, and so is a failed fstat.
ReadStatus ReadStateText(std::string& text, std::string& problem) {
    int fd = ::open(MachineStateFile().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return ReadStatus::Missing;
        }
        problem = "cannot open the state file (errno " + std::to_string(errno) + ")";
        return ReadStatus::Unreadable;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size > kMaxStateBytes) {
        ::close(fd);
        problem = "the state file is larger than 64 MiB";
        return ReadStatus::Unreadable;
    }
    text.clear();
    char buffer[65536];
    // Reads to end of file in 64 KiB chunks; a read interrupted by a signal is retried rather than
    // taken as an error.
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ::close(fd);
            problem = "cannot read the state file (errno " + std::to_string(errno) + ")";
            return ReadStatus::Unreadable;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return ReadStatus::Read;
}

// Writes the whole text to "<state>.new" and then renames it over the state file, so the old file
// stays intact until the rename. If a write fails, the side file is removed and false is returned.
// A zero-byte write counts as a failure, so the loop cannot spin without progress.
bool WriteStateText(const std::string& text) {
    std::string target = MachineStateFile();
    std::string temporary = target + ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t put = ::write(fd, text.data() + written, text.size() - written);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        written += static_cast<std::size_t>(put);
    }
    ::close(fd);
    return ::rename(temporary.c_str(), target.c_str()) == 0;
}

// The result of WriteStateText is dropped; a failed save leaves the previous file in place.
void WriteMachine(const MachineState& machine) {
    WriteStateText(EncodeMachine(machine));
}

// Loads under the lock the caller holds; a damaged file is moved aside and
// noted. `pruned` tells whether ended processes' objects were dropped.
MachineState LoadForChange(bool& pruned) {
    // Starts from a fresh machine, so a missing file yields the fresh machine without writing
    // anything here. A damaged file is renamed aside, the fresh machine is saved, and the note is
    // rewritten with O_TRUNC, so only the latest reason is kept.
    std::string text;
    std::string problem;
    MachineState machine = FreshMachine();
    ReadStatus status = ReadStateText(text, problem);
    if (status == ReadStatus::Read) {
        DecodeResult decoded = DecodeMachine(text);
        if (decoded.machine) {
            machine = std::move(*decoded.machine);
        } else {
            problem = decoded.problem;
            status = ReadStatus::Unreadable;
        }
    }
    if (status == ReadStatus::Unreadable) {
        std::string file = MachineStateFile();
        ::rename(file.c_str(), (file + ".damaged").c_str());
        std::string note = "the machine state file was damaged (" + problem +
                           "); it was moved to machine.state.damaged and the machine started fresh";
        WriteMachine(machine);
        int fd = ::open(NoteFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd >= 0) {
            [[maybe_unused]] ssize_t ignored = ::write(fd, note.data(), note.size());
            ::close(fd);
        }
    }
    // Runs on every load, damaged or not, and reports whether anything was dropped, so that
    // callers save the pruned machine.
    pruned = DropObjectsOfEndedProcesses(machine);
    return machine;
}

}  // namespace

std::string MachineStateFile() {
    return host::MachinePath("winsim/machine.state");
}

// Inside this thread's transaction, `change` edits the held copy and nothing is written; only
// Commit saves it. Otherwise the machine is loaded, changed and saved under the lock. It is saved
// when `change` returns true or when the load dropped ended processes' objects.
void UpdateMachine(const std::function<bool(MachineState&)>& change) {
    if (MachineState* held = HeldByThisThread()) {
        change(*held);
        return;
    }
    int fd = LockMachine();
    bool pruned = false;
    MachineState machine = LoadForChange(pruned);
    if (change(machine) || pruned) {
        WriteMachine(machine);
    }
    UnlockMachine(fd);
}

// Goes through UpdateMachine with a change that returns false. A plain read can therefore still
// save the machine, when the load dropped objects or replaced a damaged file.
MachineState ReadMachine() {
    if (MachineState* held = HeldByThisThread()) {
        return *held;
    }
    MachineState copy;
    UpdateMachine([&](MachineState& machine) {
        copy = machine;
        return false;
    });
    return copy;
}

// Saves without loading first, so a damaged file is overwritten and no recovery note is written.
// Nothing is pruned before the save.
void ReplaceMachine(const MachineState& machine) {
    if (MachineState* held = HeldByThisThread()) {
        *held = machine;
        return;
    }
    int fd = LockMachine();
    WriteMachine(machine);
    UnlockMachine(fd);
}

// The lock is held only while the file is read, and nothing is renamed, written or noted. When the
// file cannot be read, machine stays empty and problem comes from ReadStateText. When it is read
// but does not decode, both fields come from DecodeMachine. Pruning touches only the returned
// copy.
MachineInspection InspectMachine() {
    MachineInspection inspection;
    int fd = LockMachine();
    std::string text;
    ReadStatus status = ReadStateText(text, inspection.problem);
    UnlockMachine(fd);
    if (status == ReadStatus::Missing) {
        inspection.machine = FreshMachine();
    } else if (status == ReadStatus::Read) {
        DecodeResult decoded = DecodeMachine(text);
        inspection.machine = std::move(decoded.machine);
        inspection.problem = decoded.problem;
    }
    if (inspection.machine) {
        DropObjectsOfEndedProcesses(*inspection.machine);
    }
    return inspection;
}

std::optional<std::string> StartFromFreshMachineIfDamaged() {
    int fd = LockMachine();
    bool pruned = false;
    // LoadForChange repairs a damaged file and writes the note before the note is read below. The
    // answer therefore covers this call's repair as well as one made earlier by any other load.
    MachineState machine = LoadForChange(pruned);
    if (pruned) {
        WriteMachine(machine);
    }
    std::optional<std::string> reason;
    // The note is read and deleted while the lock is still held, so no other load can rewrite it
    // in between. At most 1024 bytes of it are returned.
    int note = ::open(NoteFile().c_str(), O_RDONLY | O_CLOEXEC);
    if (note >= 0) {
        char buffer[1024];
        ssize_t got = ::read(note, buffer, sizeof buffer);
        ::close(note);
        ::unlink(NoteFile().c_str());
        if (got > 0) {
            reason = std::string(buffer, static_cast<std::size_t>(got));
        }
    }
    UnlockMachine(fd);
    return reason;
}

// On a thread that already has a transaction open, this one stays unheld (fd_ stays -1) and calls
// keep using the outer copy. A failed lock also leaves it unheld. Objects dropped by the load are
// saved only if Commit runs.
MachineTransaction::MachineTransaction() {
    if (HeldByThisThread() != nullptr) {
        return;  // already inside a transaction of this thread
    }
    fd_ = LockMachine();
    if (fd_ < 0) {
        return;
    }
    bool pruned = false;
    state_ = LoadForChange(pruned);
    // owner_ is recorded so that Release can remove this entry even when it runs on another
    // thread.
    owner_ = std::this_thread::get_id();
    std::lock_guard lock(Held().mutex);
    Held().byThread[owner_] = &state_;
}

MachineTransaction::~MachineTransaction() {
    Release();
}

// Does nothing on an unheld transaction; otherwise it saves the held copy and then gives up the
// lock.
void MachineTransaction::Commit() {
    if (fd_ < 0) {
        return;
    }
    WriteMachine(state_);
    Release();
}

// Erases by owner_ rather than by the current thread's id. Setting fd_ to -1 makes a second call,
// such as the destructor after Commit, do nothing.
void MachineTransaction::Release() {
    if (fd_ < 0) {
        return;
    }
    {
        std::lock_guard lock(Held().mutex);
        Held().byThread.erase(owner_);
    }
    UnlockMachine(fd_);
    fd_ = -1;
}

}  // namespace tarnvel::platform::winsim
