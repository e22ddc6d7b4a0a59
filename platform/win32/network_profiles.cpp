// Network profiles through the COM Network List Manager.

#include "platform/network_profiles.h"

#include "platform/win32/windows_api.h"

#include <netlistmgr.h>
#include <objbase.h>
#include <oleauto.h>

#include "platform/network_types.h"
#include "platform/win32/wide_text.h"

namespace tarnvel::platform {
namespace {

// CLSID_NetworkListManager and IID_INetworkListManager, spelled out so that
// no uuid library is needed.
const CLSID kNetworkListManager = {
    0xDCB00C01, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};
const IID kINetworkListManager = {
    0xDCB00000, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};

// A COM interface pointer, released on destruction.
template <typename Interface>
class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() {
        if (pointer_ != nullptr) {
            pointer_->Release();
        }
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    // out() gives the slot a COM call writes into; it does not release a pointer already held, so
    // it is only used on an empty ComPtr.
    Interface** out() { return &pointer_; }
    Interface* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

  private:
    Interface* pointer_ = nullptr;
};

// CoInitializeEx(MTA) ... CoUninitialize when it succeeded (S_OK or S_FALSE).
class ComUse {
  public:
    ComUse() : result_(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComUse() {
        // S_FALSE means COM was already set up on this thread and still needs a matching
        // uninitialize; any failure skips it, and later COM calls still run.
        if (result_ == S_OK || result_ == S_FALSE) {
            ::CoUninitialize();
        }
    }
    ComUse(const ComUse&) = delete;
    ComUse& operator=(const ComUse&) = delete;

  private:
    HRESULT result_;
};

// Copies the system GUID field by field into the Guid type that FormatGuid turns into text.
Guid FromWin32(const GUID& guid) {
    Guid result;
    result.data1 = guid.Data1;
    result.data2 = guid.Data2;
    result.data3 = guid.Data3;
    for (int i = 0; i < 8; ++i) {
        result.data4[static_cast<std::size_t>(i)] = guid.Data4[i];
    }
    return result;
}

// Calls `visit(network, id, name)` for each network until it answers false.
// False when COM or the manager fails.
template <typename Visit>
bool ForEachNetwork(Visit visit) {
    ComPtr<INetworkListManager> manager;
    if (FAILED(::CoCreateInstance(kNetworkListManager, nullptr, CLSCTX_ALL, kINetworkListManager,
                                  reinterpret_cast<void**>(manager.out())))) {
        return false;
    }
    ComPtr<IEnumNetworks> networks;
    // NLM_ENUM_NETWORK_ALL asks for connected and disconnected networks alike.
    if (FAILED(manager->GetNetworks(NLM_ENUM_NETWORK_ALL, networks.out())) || !networks) {
        return false;
    }
    while (true) {
        ComPtr<INetwork> network;
        ULONG fetched = 0;
        // Networks are fetched one at a time; the end of the list, or any failed fetch, ends the
        // walk with true.
        if (networks->Next(1, network.out(), &fetched) != S_OK || fetched == 0 || !network) {
            return true;
        }
        GUID id{};
        BSTR name = nullptr;
        // A network whose id or name can't be read is skipped; its pointer is released when the
        // loop turns.
        if (FAILED(network->GetNetworkId(&id)) || FAILED(network->GetName(&name))) {
            continue;
        }
        std::string text = name != nullptr ? win32::Narrow(name) : "";
        ::SysFreeString(name);
        // The raw pointer stays owned by the local ComPtr, so the visitor must not keep it past
        // the call.
        if (!visit(*network.out(), FormatGuid(FromWin32(id)), text)) {
            return true;
        }
    }
}

}  // namespace

std::optional<std::vector<NetworkProfile>> ListNetworkProfiles() {
    ComUse com;
    std::vector<NetworkProfile> profiles;
    // An empty list is a valid answer; nullopt means the manager or its enumeration could not be
    // created.
    bool ok = ForEachNetwork([&](INetwork*, const std::string& id, const std::string& name) {
        profiles.push_back(NetworkProfile{id, name});
        return true;
    });
    if (!ok) {
        return std::nullopt;
    }
    return profiles;
}

bool RenameNetworkProfile(const std::string& id, const std::string& name) {
    ComUse com;
    bool renamed = false;
    // Stops at the first network whose id text matches; false comes back when COM fails, no
    // network matches, or the name can't be set.
    ForEachNetwork([&](INetwork* network, const std::string& networkId, const std::string&) {
        if (networkId != id) {
            return true;
        }
        BSTR text = ::SysAllocString(win32::Widen(name).c_str());
        // The new name is passed as a BSTR and freed after the call whether or not it succeeded.
        renamed = text != nullptr && SUCCEEDED(network->SetName(text));
        ::SysFreeString(text);
        return false;
    });
    return renamed;
}

}  // namespace tarnvel::platform
