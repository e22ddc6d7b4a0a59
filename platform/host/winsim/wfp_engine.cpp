// The WFP management calls over the emulated machine. A session is a record
// with its owner process; a dynamic session's objects carry its id and go
// when the session is closed or its process ends. A transaction holds the
// machine lock and works on a private copy until it is committed.

#include "platform/wfp_engine.h"

#include <algorithm>
#include <cctype>

#include "platform/file_system.h"
#include "platform/host/winsim/machine_rules.h"
#include "platform/host/winsim/machine_store.h"
#include "platform/host/winsim/process_identity.h"

namespace tarnvel::platform {
namespace {

// Plain numeric code that WfpAppIdFromFileName returns for an empty or nonexistent path.
constexpr std::uint32_t kErrorFileNotFound = 2;

// Each instance adds one session record when it is constructed and removes it when it is
// destroyed. Copying is deleted so that the same record is never removed twice.
class HostWfpSession final : public WfpSession {
  public:
    explicit HostWfpSession(bool dynamic) : dynamic_(dynamic) {
        // The id comes from nextWfpId, the same counter that filter ids use, so session ids and
        // filter ids do not collide on one machine.
        winsim::UpdateMachine([&](winsim::MachineState& machine) {
            id_ = machine.nextWfpId++;
            machine.wfpSessions.push_back(
                winsim::WfpSessionRecord{id_, dynamic_, winsim::CurrentProcess()});
            return true;
        });
    }

    // Any open transaction is dropped first, which ends it without a commit. The transaction holds
    // the machine lock, so it must be released before this update.
    ~HostWfpSession() override {
        transaction_.reset();
        winsim::UpdateMachine([&](winsim::MachineState& machine) {
            // A dynamic session goes through RemoveWfpSession. For a static session only its own
            // record is erased, and the objects it added carry owner 0 and stay.
            if (dynamic_) {
                winsim::RemoveWfpSession(machine, id_);
            } else {
                std::erase_if(machine.wfpSessions,
                              [&](const winsim::WfpSessionRecord& s) { return s.id == id_; });
            }
            return true;
        });
    }

    HostWfpSession(const HostWfpSession&) = delete;
    HostWfpSession& operator=(const HostWfpSession&) = delete;

    // Only one transaction can be open per session. A second Begin returns kWfpTransactionOpen and
    // leaves the first one as it was.
    std::uint32_t BeginTransaction() override {
        if (transaction_) {
            return kWfpTransactionOpen;
        }
        transaction_ = std::make_unique<winsim::MachineTransaction>();
        return kWfpOk;
    }

    std::uint32_t CommitTransaction() override {
        if (!transaction_) {
            return kWfpNoTransaction;
        }
        transaction_->Commit();
        transaction_.reset();
        return kWfpOk;
    }

    std::uint32_t AbortTransaction() override {
        if (!transaction_) {
            return kWfpNoTransaction;
        }
        // Resetting without calling Commit discards the private copy.
        transaction_.reset();
        return kWfpOk;
    }

    std::uint32_t AddProvider(const Guid& key, const std::string& displayName) override {
        return Change([&](winsim::MachineState& machine) -> std::uint32_t {
            // Provider keys are unique across the whole machine, not per session.
            if (FindProvider(machine, key)) {
                return kWfpAlreadyExists;
            }
            machine.wfpProviders.push_back(winsim::WfpProviderRecord{key, displayName, Owner()});
            return kWfpOk;
        });
    }

    std::uint32_t AddSublayer(const Guid& key, const std::string& displayName, std::uint16_t weight,
                              const std::optional<Guid>& providerKey) override {
        return Change([&](winsim::MachineState& machine) -> std::uint32_t {
            if (FindSublayer(machine, key)) {
                return kWfpAlreadyExists;
            }
            // A sublayer with no providerKey is allowed, but a providerKey that is given must name
            // an existing provider.
            if (providerKey && !FindProvider(machine, *providerKey)) {
                return kWfpProviderNotFound;
            }
            machine.wfpSublayers.push_back(
                winsim::WfpSublayerRecord{key, displayName, weight, providerKey, Owner()});
            return kWfpOk;
        });
    }

    // On success the new filter's id is written to id; on any failure id is left untouched.
    std::uint32_t AddFilter(const WfpFilter& filter, std::uint64_t& id) override {
        return Change([&](winsim::MachineState& machine) -> std::uint32_t {
            if (!FindSublayer(machine, filter.sublayerKey)) {
                return kWfpSublayerNotFound;
            }
            if (filter.providerKey && !FindProvider(machine, *filter.providerKey)) {
                return kWfpProviderNotFound;
            }
            winsim::WfpFilterRecord record{filter, Owner()};
            // The caller's id and key are overwritten. The id comes from the shared counter, and
            // the key is built from the id cut to 32 bits plus fixed parts.
            record.filter.id = machine.nextWfpId++;
            record.filter.key = Guid{static_cast<std::uint32_t>(record.filter.id),
                                     0x7A11,
                                     0x4F00,
                                     {0x8C, 0x6E, 0, 0, 0, 0, 0, 0}};
            id = record.filter.id;
            machine.wfpFilters.push_back(std::move(record));
            return kWfpOk;
        });
    }

    std::uint32_t DeleteFilterById(std::uint64_t id) override {
        return Change([&](winsim::MachineState& machine) -> std::uint32_t {
            auto removed = std::erase_if(machine.wfpFilters, [&](const winsim::WfpFilterRecord& f) {
                return f.filter.id == id;
            });
            // Ids come from a counter, so at most one record matches; removing nothing maps to
            // kWfpFilterNotFound.
            return removed == 0 ? kWfpFilterNotFound : kWfpOk;
        });
    }

    std::uint32_t DeleteSublayerByKey(const Guid& key) override {
        return Change([&](winsim::MachineState& machine) -> std::uint32_t {
            if (!FindSublayer(machine, key)) {
                return kWfpSublayerNotFound;
            }
            // A sublayer that any filter still references cannot be deleted; kWfpInUse is returned
            // and nothing is removed.
            for (const winsim::WfpFilterRecord& filter : machine.wfpFilters) {
                if (filter.filter.sublayerKey == key) {
                    return kWfpInUse;
                }
            }
            std::erase_if(machine.wfpSublayers,
                          [&](const winsim::WfpSublayerRecord& s) { return s.key == key; });
            return kWfpOk;
        });
    }

    std::uint32_t DeleteProviderByKey(const Guid& key) override {
        return Change([&](winsim::MachineState& machine) -> std::uint32_t {
            if (!FindProvider(machine, key)) {
                return kWfpProviderNotFound;
            }
            // A provider counts as in use if any sublayer or any filter names it.
            bool used =
                std::any_of(
                    machine.wfpSublayers.begin(), machine.wfpSublayers.end(),
                    [&](const winsim::WfpSublayerRecord& s) { return s.providerKey == key; }) ||
                std::any_of(
                    machine.wfpFilters.begin(), machine.wfpFilters.end(),
                    [&](const winsim::WfpFilterRecord& f) { return f.filter.providerKey == key; });
            if (used) {
                return kWfpInUse;
            }
            std::erase_if(machine.wfpProviders,
                          [&](const winsim::WfpProviderRecord& p) { return p.key == key; });
            return kWfpOk;
        });
    }

    std::uint32_t ListFilters(std::vector<WfpFilter>& filters) override {
        // Replaces the output with every filter on the machine, whichever session owns it.
        filters.clear();
        winsim::MachineState machine = winsim::ReadMachine();
        for (const winsim::WfpFilterRecord& record : machine.wfpFilters) {
            filters.push_back(record.filter);
        }
        return kWfpOk;
    }

  private:
    // Runs the operation inside UpdateMachine and passes its status back. The update lambda
    // reports success to UpdateMachine only when the status is kWfpOk.
    template <class Operation>
    std::uint32_t Change(Operation operation) {
        std::uint32_t status = kWfpOk;
        winsim::UpdateMachine([&](winsim::MachineState& machine) {
            status = operation(machine);
            return status == kWfpOk;
        });
        return status;
    }

    // Objects made by a dynamic session are stamped with its id. A static session stamps 0, so
    // nothing it creates is tied to its lifetime.
    [[nodiscard]] std::uint64_t Owner() const { return dynamic_ ? id_ : 0; }

    static bool FindProvider(const winsim::MachineState& machine, const Guid& key) {
        return std::any_of(machine.wfpProviders.begin(), machine.wfpProviders.end(),
                           [&](const winsim::WfpProviderRecord& p) { return p.key == key; });
    }

    static bool FindSublayer(const winsim::MachineState& machine, const Guid& key) {
        return std::any_of(machine.wfpSublayers.begin(), machine.wfpSublayers.end(),
                           [&](const winsim::WfpSublayerRecord& s) { return s.key == key; });
    }

    bool dynamic_;
    std::uint64_t id_ = 0;
    std::unique_ptr<winsim::MachineTransaction> transaction_;
};

}  // namespace

// Only the session is filled in; the result's other fields keep their defaults.
WfpOpenResult OpenWfpEngine(bool dynamic) {
    WfpOpenResult result;
    result.session = std::make_unique<HostWfpSession>(dynamic);
    return result;
}

std::uint32_t WfpAppIdFromFileName(const std::string& path, std::vector<std::uint8_t>& appId) {
    // Cleared first, so a failed lookup leaves appId empty.
    appId.clear();
    if (path.empty() || !PathExists(path)) {
        return kErrorFileNotFound;
    }
    // The id is the NT device path of the file in lower case, as UTF-16 with
    // its terminating zero.
    std::string devicePath = "\\device\\harddiskvolume1";
    // Example: "C:/App/x.exe" becomes "\device\harddiskvolume1c:\app\x.exe". The path is appended
    // directly after the prefix, with slashes turned into backslashes and letters lowered.
    for (char c : path) {
        devicePath +=
            c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Each char becomes one two-byte code unit, with the char as the low byte and zero as the high
    // byte.
    for (char c : devicePath) {
        appId.push_back(static_cast<std::uint8_t>(c));
        appId.push_back(0);
    }
    // For a device path of n chars, appId ends up 2n+2 bytes long.
    appId.push_back(0);
    appId.push_back(0);
    return kWfpOk;
}

}  // namespace tarnvel::platform
