// The Wintun library port over the emulated machine. Handles are recorded
// with their owning process, so an adapter leaves the system when the last
// process that holds it closes it or ends.

#include "platform/wintun_library.h"

#include <algorithm>

#include "platform/file_system.h"
#include "platform/host/winsim/machine_rules.h"
#include "platform/host/winsim/machine_store.h"
#include "platform/host/winsim/process_identity.h"
#include "platform/host/winsim/typical_machine.h"

namespace tarnvel::platform {
namespace {

// Win32 codes placed in `result.error`: ERROR_FILE_NOT_FOUND, ERROR_ALREADY_EXISTS and
// ERROR_MOD_NOT_FOUND.
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorAlreadyExists = 183;
constexpr std::uint32_t kErrorModNotFound = 126;

// OpenAdapter needs both tests, so a physical adapter of the tunnel type, or an adapter of another
// type, is never opened even when its name matches.
bool IsWintunAdapter(const winsim::Adapter& adapter) {
    return adapter.type == AdapterType::Tunnel && !adapter.physical;
}

// Only present adapters count, so the name of an adapter record that is no longer present can be
// given out again.
bool NameTaken(const winsim::MachineState& machine, const std::string& name) {
    return std::any_of(
        machine.adapters.begin(), machine.adapters.end(),
        [&](const winsim::Adapter& adapter) { return adapter.present && adapter.name == name; });
}

// Windows gives a new interface whose name is taken the next "<name> <n>".
std::string FreeAdapterName(const winsim::MachineState& machine, const std::string& name) {
    // For example, with "Tun" and "Tun 2" both taken, the loop tries 2 and then 3 and returns "Tun
    // 3". It ends because only a finite list of adapters can hold names.
    if (!NameTaken(machine, name)) {
        return name;
    }
    for (int n = 2;; ++n) {
        std::string candidate = name + " " + std::to_string(n);
        if (!NameTaken(machine, candidate)) {
            return candidate;
        }
    }
}

void AddProfileFor(winsim::MachineState& machine, const Guid& adapterGuid,
                   const std::string& name) {
    // The profile GUID comes from the adapter GUID by a fixed XOR on data1, so re-creating the
    // same adapter always lands on the same profile key.
    Guid profileGuid = adapterGuid;
    profileGuid.data1 ^= 0x5A5A5A5Au;
    std::string path = std::string(winsim::kProfilesKey) + "\\" + FormatGuid(profileGuid);
    for (const winsim::RegistryKey& key : machine.registry) {
        // An existing profile key is left as it is, so its ProfileName keeps the name it was first
        // given even when the adapter now has another name.
        if (key.path == path) {
            return;
        }
    }
    machine.registry.push_back(winsim::RegistryKey{
        path,
        {winsim::RegistryEntry{"ProfileName", RegistryValue{RegistryType::String, 0, name}}}});
}

WintunAdapterHandle AddHandle(winsim::MachineState& machine, std::uint32_t ifIndex) {
    // The counter only grows, so handle values are not reused within one machine state. The first
    // handle takes the counter's value before the increment.
    std::uint64_t value = machine.nextHandle++;
    machine.wintunHandles.push_back(
        winsim::WintunHandleRecord{value, ifIndex, winsim::CurrentProcess()});
    return WintunAdapterHandle{value};
}

// All three operations change the machine only inside UpdateMachine. Their lambdas return false on
// the paths that fail.
class HostWintunLibrary final : public WintunLibrary {
  public:
    WintunAdapterResult CreateAdapter(const std::string& name, const std::string& tunnelType,
                                      const Guid& requestedGuid) override {
        WintunAdapterResult result;
        winsim::UpdateMachine([&](winsim::MachineState& machine) {
            winsim::Adapter* existing = machine.FindAdapterByGuid(requestedGuid);
            // A present adapter with this GUID fails with nothing changed. A record with the GUID
            // that is not present is revived below instead of being added twice, so it keeps its
            // ifIndex.
            if (existing != nullptr && existing->present) {
                result.error = kErrorAlreadyExists;
                return false;
            }
            // The name is chosen before the revival. The old record is not present yet, so it
            // cannot clash with its own former name.
            std::string finalName = FreeAdapterName(machine, name);
            // The instance id depends only on the GUID, so a re-created adapter finds its earlier
            // device record below.
            std::string instanceId = "SWD\\Wintun\\" + FormatGuid(requestedGuid);
            std::uint32_t ifIndex = 0;
            if (existing != nullptr) {
                existing->name = finalName;
                winsim::SetPresent(machine, *existing, true);
                ifIndex = existing->ifIndex;
            } else {
                winsim::Adapter adapter;
                adapter.name = finalName;
                adapter.type = AdapterType::Tunnel;
                adapter.guid = requestedGuid;
                adapter.deviceInstanceId = instanceId;
                adapter.dhcpEnabled = true;
                ifIndex = winsim::AddAdapter(machine, std::move(adapter)).ifIndex;
            }
            auto device = std::find_if(machine.devices.begin(), machine.devices.end(),
                                       [&](const winsim::DeviceRecord& record) {
                                           return record.instanceId == instanceId;
                                       });
            // One device record per instance id: later creations only refresh its friendly name,
            // and the tunnel type from the first creation stays.
            if (device == machine.devices.end()) {
                machine.devices.push_back(winsim::DeviceRecord{instanceId, finalName, tunnelType,
                                                               winsim::NetworkDeviceClass()});
            } else {
                device->friendlyName = finalName;
            }
            AddProfileFor(machine, requestedGuid, finalName);
            // The creator gets a handle of its own, and it must close that handle like any opened
            // one.
            result.adapter = AddHandle(machine, ifIndex);
            return true;
        });
        return result;
    }

    WintunAdapterResult OpenAdapter(const std::string& name) override {
        WintunAdapterResult result;
        winsim::UpdateMachine([&](winsim::MachineState& machine) {
            for (const winsim::Adapter& adapter : machine.adapters) {
                // The first match in adapter order wins. Each successful open adds one more handle
                // on the same ifIndex, and each of those needs its own CloseAdapter.
                if (adapter.present && adapter.name == name && IsWintunAdapter(adapter)) {
                    result.adapter = AddHandle(machine, adapter.ifIndex);
                    return true;
                }
            }
            // No matching present Wintun adapter, so the call fails with nothing added.
            result.error = kErrorFileNotFound;
            return false;
        });
        return result;
    }

    void CloseAdapter(WintunAdapterHandle adapter) override {
        // A handle that tests false returns at once without touching the machine.
        if (!adapter) {
            return;
        }
        winsim::UpdateMachine([&](winsim::MachineState& machine) {
            std::size_t before = machine.wintunHandles.size();
            // Removes every record with this value. An unknown or already closed value removes
            // nothing, and presence is still recomputed afterwards.
            std::erase_if(machine.wintunHandles, [&](const winsim::WintunHandleRecord& record) {
                return record.handle == adapter.value;
            });
            winsim::UpdateWintunPresence(machine);
            return before != machine.wintunHandles.size();
        });
    }
};

}  // namespace

// Only readability and a text marker matter here. An unreadable file gives NotLoadable with
// ERROR_MOD_NOT_FOUND. A file containing "exports=none" gives MissingExports with no library and
// no error code. Any other readable file loads.
WintunLoadResult LoadWintunLibrary(const std::string& path) {
    WintunLoadResult result;
    std::optional<std::string> content = ReadWholeFile(path);
    if (!content) {
        result.status = WintunLoadResult::Status::NotLoadable;
        result.error = kErrorModNotFound;
        return result;
    }
    if (content->find("exports=none") != std::string::npos) {
        result.status = WintunLoadResult::Status::MissingExports;
        return result;
    }
    result.status = WintunLoadResult::Status::Loaded;
    result.library = std::make_unique<HostWintunLibrary>();
    return result;
}

}  // namespace tarnvel::platform
