// wintun.dll through LoadLibraryW and its three adapter exports.

#include "platform/wintun_library.h"

#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

namespace tarnvel::platform {
namespace {

// The exports as wintun.h declares them.
using WintunAdapter = void*;
using CreateAdapterFn = WintunAdapter(WINAPI*)(LPCWSTR name, LPCWSTR tunnelType,
                                               const GUID* requestedGuid);
using OpenAdapterFn = WintunAdapter(WINAPI*)(LPCWSTR name);
using CloseAdapterFn = void(WINAPI*)(WintunAdapter adapter);

// Looks up one export by name. A missing export gives a null pointer, which LoadWintunLibrary
// checks.
template <typename Function>
Function Export(HMODULE module, const char* name) {
    // GetProcAddress answers a generic function pointer.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// Maps fields the same way as the WFP backend's conversion, copying the 8-byte tail one element at
// a time.
GUID ToWin32(const Guid& guid) {
    GUID result;
    result.Data1 = guid.data1;
    result.Data2 = guid.data2;
    result.Data3 = guid.data3;
    for (int i = 0; i < 8; ++i) {
        result.Data4[i] = guid.data4[static_cast<std::size_t>(i)];
    }
    return result;
}

// Stores the adapter pointer as an integer, so a null adapter becomes handle 0, which tests false.
WintunAdapterHandle ToHandle(WintunAdapter adapter) {
    return WintunAdapterHandle{reinterpret_cast<std::uintptr_t>(adapter)};
}

// Holds the loaded module together with its three entry points. The function pointers are valid
// only while the module stays loaded, and the destructor is what unloads it.
class Win32WintunLibrary final : public WintunLibrary {
  public:
    Win32WintunLibrary(HMODULE module, CreateAdapterFn create, OpenAdapterFn open,
                       CloseAdapterFn close)
        : module_(module), create_(create), open_(open), close_(close) {}
    ~Win32WintunLibrary() override { ::FreeLibrary(module_); }
    Win32WintunLibrary(const Win32WintunLibrary&) = delete;
    Win32WintunLibrary& operator=(const Win32WintunLibrary&) = delete;

    WintunAdapterResult CreateAdapter(const std::string& name, const std::string& tunnelType,
                                      const Guid& requestedGuid) override {
        const GUID guid = ToWin32(requestedGuid);
        // The widened temporaries live until the end of the full expression, so both name pointers
        // stay valid for the whole call.
        WintunAdapter adapter =
            create_(win32::Widen(name).c_str(), win32::Widen(tunnelType).c_str(), &guid);
        // GetLastError is read right after a null result, before any other call can change it. A
        // non-null adapter reports error 0.
        return {ToHandle(adapter), adapter == nullptr ? ::GetLastError() : 0};
    }

    WintunAdapterResult OpenAdapter(const std::string& name) override {
        WintunAdapter adapter = open_(win32::Widen(name).c_str());
        return {ToHandle(adapter), adapter == nullptr ? ::GetLastError() : 0};
    }

    void CloseAdapter(WintunAdapterHandle adapter) override {
        // A zero handle is skipped, so passing the handle from a failed result does nothing.
        if (adapter) {
            close_(reinterpret_cast<WintunAdapter>(static_cast<std::uintptr_t>(adapter.value)));
        }
    }

  private:
    HMODULE module_;
    CreateAdapterFn create_;
    OpenAdapterFn open_;
    CloseAdapterFn close_;
};

}  // namespace

WintunLoadResult LoadWintunLibrary(const std::string& path) {
    WintunLoadResult result;
    HMODULE module = ::LoadLibraryW(win32::Widen(path).c_str());
    if (module == nullptr) {
        result.status = WintunLoadResult::Status::NotLoadable;
        result.error = ::GetLastError();
        return result;
    }
    auto create = Export<CreateAdapterFn>(module, "WintunCreateAdapter");
    auto open = Export<OpenAdapterFn>(module, "WintunOpenAdapter");
    auto close = Export<CloseAdapterFn>(module, "WintunCloseAdapter");
    // All three exports are required. If any lookup fails, the module is freed again and error
    // stays 0, since only a load failure records GetLastError.
    if (create == nullptr || open == nullptr || close == nullptr) {
        ::FreeLibrary(module);
        result.status = WintunLoadResult::Status::MissingExports;
        return result;
    }
    result.status = WintunLoadResult::Status::Loaded;
    // From here the library object owns the module and frees it when destroyed.
    result.library = std::make_unique<Win32WintunLibrary>(module, create, open, close);
    return result;
}

}  // namespace tarnvel::platform
