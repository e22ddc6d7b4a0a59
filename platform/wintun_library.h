#pragma once
// The Wintun driver library (wintun.dll) and its three adapter exports. An
// open adapter is listed by ListAdapters() as AdapterType::Tunnel with its own
// interface index and LUID; its device node (SWD\Wintun\{GUID}) stays in the
// device tree after the last handle is closed, as a device that is not
// present, until it is removed.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/network_types.h"

namespace tarnvel::platform {

// WINTUN_ADAPTER_HANDLE as an opaque value; 0 is "no adapter".
struct WintunAdapterHandle {
    std::uint64_t value = 0;
    explicit operator bool() const { return value != 0; }
};

// A handle or nothing, with GetLastError() after a failed call.
struct WintunAdapterResult {
    WintunAdapterHandle adapter;
    std::uint32_t error = 0;
};

class WintunLibrary {
  public:
    virtual ~WintunLibrary() = default;

    // WintunCreateAdapter(name, tunnelType, guid). Creating an adapter whose
    // GUID has a device node brings that node back with its index and LUID.
    virtual WintunAdapterResult CreateAdapter(const std::string& name,
                                              const std::string& tunnelType,
                                              const Guid& requestedGuid) = 0;

    // WintunOpenAdapter(name): an existing, present adapter of that name, else
    // ERROR_FILE_NOT_FOUND (2).
    virtual WintunAdapterResult OpenAdapter(const std::string& name) = 0;

    // WintunCloseAdapter: releases the handle. When no handle of any process
    // is left, the adapter leaves the adapter list (its routes and addresses
    // go with it); the device node stays.
    virtual void CloseAdapter(WintunAdapterHandle adapter) = 0;
};

struct WintunLoadResult {
    enum class Status {
        Loaded,
        NotLoadable,     // LoadLibraryW failed; `error` holds GetLastError()
        MissingExports,  // a GetProcAddress of the three exports failed
    };
    Status status = Status::NotLoadable;
    std::uint32_t error = 0;
    std::unique_ptr<WintunLibrary> library;  // set when Loaded; frees the module
};

// LoadLibraryW(path) and GetProcAddress of WintunCreateAdapter,
// WintunOpenAdapter and WintunCloseAdapter. On the host the file must exist
// (else error 126); a file holding the line "exports=none" loads without the
// exports, to stand in for a wrong library.
WintunLoadResult LoadWintunLibrary(const std::string& path);

}  // namespace tarnvel::platform
