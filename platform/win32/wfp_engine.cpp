// The WFP management calls of fwpuclnt over the port's value types.

#include "platform/wfp_engine.h"

#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

// windows.h first: the filtering headers build on its types.
#include <fwpmu.h>

#include <cstring>

namespace tarnvel::platform {
namespace {

#ifndef FWPM_SESSION_FLAG_DYNAMIC
// Defined here only when the headers lack it. OpenWfpEngine uses it to mark a session dynamic, and
// the engine deletes objects added in a dynamic session when that session closes.
constexpr UINT32 FWPM_SESSION_FLAG_DYNAMIC = 0x00000001;
#endif

// Layer and condition keys as documented; mingw-w64's headers do not define
// them.
constexpr GUID kLayerAleAuthConnectV4 = {
    0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
constexpr GUID kLayerAleAuthConnectV6 = {
    0x4a72393b, 0x319f, 0x44bc, {0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4}};
constexpr GUID kConditionAleAppId = {
    0xd78e1e87, 0x8644, 0x4ea5, {0x94, 0x37, 0xd8, 0x09, 0xec, 0xef, 0xc9, 0x71}};
constexpr GUID kConditionIpProtocol = {
    0x3971ef2b, 0x623e, 0x4f9a, {0x8c, 0xb1, 0x6e, 0x79, 0xb8, 0x06, 0xb9, 0xa7}};
constexpr GUID kConditionIpRemotePort = {
    0xc35a604d, 0xd22b, 0x4e1a, {0x91, 0xb4, 0x68, 0xf6, 0x74, 0xee, 0x67, 0x4b}};
constexpr GUID kConditionIpRemoteAddress = {
    0xb235ae9a, 0x1d64, 0x49b8, {0xa4, 0x4c, 0x5f, 0xf3, 0xd9, 0x09, 0x50, 0x45}};
constexpr GUID kConditionIpLocalInterface = {
    0x4cd62a49, 0x59c3, 0x4969, {0xb7, 0xf3, 0xbd, 0xa5, 0xd3, 0x28, 0x90, 0xa4}};

// The number of filters asked for in each FwpmFilterEnum0 call. ListFilters also treats a batch
// shorter than this as the last one.
constexpr UINT32 kEnumBatch = 64;

// Copies field by field into the Win32 layout. FromWin32 does the reverse, so a key makes the
// round trip unchanged.
GUID ToWin32(const Guid& guid) {
    GUID out{};
    out.Data1 = guid.data1;
    out.Data2 = guid.data2;
    out.Data3 = guid.data3;
    std::memcpy(out.Data4, guid.data4.data(), 8);
    return out;
}

Guid FromWin32(const GUID& guid) {
    Guid out;
    out.data1 = guid.Data1;
    out.data2 = guid.Data2;
    out.data3 = guid.Data3;
    std::memcpy(out.data4.data(), guid.Data4, 8);
    return out;
}

// Compares the whole 16-byte structure as bytes. Its fields are 4+2+2+8 bytes and leave no
// padding, so equal keys compare equal.
bool SameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

GUID FieldKey(WfpField field) {
    switch (field) {
        case WfpField::AleAppId:
            return kConditionAleAppId;
        case WfpField::IpProtocol:
            return kConditionIpProtocol;
        case WfpField::IpRemotePort:
            return kConditionIpRemotePort;
        case WfpField::IpRemoteAddress:
            return kConditionIpRemoteAddress;
        case WfpField::IpLocalInterface:
            return kConditionIpLocalInterface;
    }
    // Reached only for a value outside the enumeration, which then gets the protocol key.
    return kConditionIpProtocol;
}

// The storage an FWPM_FILTER0 points into, kept alive for the add call.
struct FilterStorage {
    std::wstring name;
    GUID sublayer{};
    GUID provider{};
    std::vector<FWPM_FILTER_CONDITION0> conditions;
    std::vector<UINT64> numbers;
    std::vector<FWP_BYTE_BLOB> blobs;
    std::vector<std::vector<std::uint8_t>> bytes;
};

// Fills storage first and points the returned structure into it. The result is therefore valid
// only while storage lives unchanged, and AddFilter keeps both on its stack for the add call.
FWPM_FILTER0 BuildFilter(const WfpFilter& filter, FilterStorage& storage) {
    storage.name = win32::Widen(filter.displayName);
    storage.sublayer = ToWin32(filter.sublayerKey);
    // Reserving one slot per condition means push_back never reallocates inside the loop, so the
    // pointers taken to numbers.back() and blobs.back() stay valid. conditions needs no reserve,
    // because only its final data() is handed out, after the loop.
    storage.numbers.reserve(filter.conditions.size());
    storage.blobs.reserve(filter.conditions.size());
    storage.bytes.reserve(filter.conditions.size());
    for (const WfpCondition& condition : filter.conditions) {
        FWPM_FILTER_CONDITION0 out{};
        out.fieldKey = FieldKey(condition.field);
        out.matchType = condition.match == WfpMatch::Equal ? FWP_MATCH_EQUAL : FWP_MATCH_NOT_EQUAL;
        switch (condition.type) {
            case WfpValueType::Uint8:
                out.conditionValue.type = FWP_UINT8;
                out.conditionValue.uint8 = static_cast<UINT8>(condition.number);
                break;
            case WfpValueType::Uint16:
                out.conditionValue.type = FWP_UINT16;
                out.conditionValue.uint16 = static_cast<UINT16>(condition.number);
                break;
            case WfpValueType::Uint32:
                out.conditionValue.type = FWP_UINT32;
                out.conditionValue.uint32 = static_cast<UINT32>(condition.number);
                break;
            case WfpValueType::Uint64:
                // FWP_CONDITION_VALUE0 holds a 64-bit value by pointer, unlike the smaller widths
                // it stores inline, so the value is kept in storage.numbers.
                storage.numbers.push_back(condition.number);
                out.conditionValue.type = FWP_UINT64;
                out.conditionValue.uint64 = &storage.numbers.back();
                break;
            case WfpValueType::ByteBlob:
                // The bytes are copied into storage and the blob points at that copy, so the blob
                // does not depend on the caller's filter staying alive.
                storage.bytes.push_back(condition.bytes);
                storage.blobs.push_back(FWP_BYTE_BLOB{
                    static_cast<UINT32>(storage.bytes.back().size()), storage.bytes.back().data()});
                out.conditionValue.type = FWP_BYTE_BLOB_TYPE;
                out.conditionValue.byteBlob = &storage.blobs.back();
                break;
        }
        storage.conditions.push_back(out);
    }
    FWPM_FILTER0 out{};
    out.displayData.name = storage.name.data();
    // providerKey is a pointer in FWPM_FILTER0. The key is copied into storage when present;
    // otherwise the pointer stays null.
    if (filter.providerKey) {
        storage.provider = ToWin32(*filter.providerKey);
        out.providerKey = &storage.provider;
    }
    out.layerKey = filter.layer == WfpLayer::AleAuthConnectV4 ? kLayerAleAuthConnectV4
                                                              : kLayerAleAuthConnectV6;
    out.subLayerKey = storage.sublayer;
    out.weight.type = FWP_UINT8;
    out.weight.uint8 = filter.weight;
    out.numFilterConditions = static_cast<UINT32>(storage.conditions.size());
    // A filter with no conditions matches all traffic in its layer and sublayer. The null pointer
    // goes with a count of 0.
    out.filterCondition = storage.conditions.empty() ? nullptr : storage.conditions.data();
    // Any action other than Permit becomes a block.
    out.action.type = filter.action == WfpAction::Permit ? FWP_ACTION_PERMIT : FWP_ACTION_BLOCK;
    return out;
}

// What the port reports of an enumerated filter: keys, id, name and layer
// (conditions are not read back).
WfpFilter ReadFilter(const FWPM_FILTER0& filter) {
    WfpFilter out;
    out.id = filter.filterId;
    out.key = FromWin32(filter.filterKey);
    if (filter.displayData.name != nullptr) {
        out.displayName = win32::Narrow(filter.displayData.name);
    }
    // Any layer key other than the V6 one is reported as V4, so a listed filter from some other
    // layer shows up as AleAuthConnectV4.
    out.layer = SameGuid(filter.layerKey, kLayerAleAuthConnectV6) ? WfpLayer::AleAuthConnectV6
                                                                  : WfpLayer::AleAuthConnectV4;
    out.sublayerKey = FromWin32(filter.subLayerKey);
    if (filter.providerKey != nullptr) {
        out.providerKey = FromWin32(*filter.providerKey);
    }
    // The weight is read only when it is stored as an 8-bit value. Any other weight type leaves
    // the field at its default.
    if (filter.weight.type == FWP_UINT8) {
        out.weight = filter.weight.uint8;
    }
    out.action = filter.action.type == FWP_ACTION_PERMIT ? WfpAction::Permit : WfpAction::Block;
    return out;
}

// Wraps one open engine handle. Each call forwards to the matching Fwpm function and returns its
// Win32 status unchanged, where ERROR_SUCCESS is 0.
class Win32WfpSession final : public WfpSession {
  public:
    explicit Win32WfpSession(HANDLE engine) : engine_(engine) {}
    // Closing the engine handle ends the session. In a dynamic session, the providers, sublayers
    // and filters added through it are removed along with it.
    ~Win32WfpSession() override { ::FwpmEngineClose0(engine_); }  // FwpmEngineClose0
    Win32WfpSession(const Win32WfpSession&) = delete;
    Win32WfpSession& operator=(const Win32WfpSession&) = delete;

    // Adds made between Begin and Commit take effect together, and Abort discards them.
    std::uint32_t BeginTransaction() override { return ::FwpmTransactionBegin0(engine_, 0); }
    std::uint32_t CommitTransaction() override { return ::FwpmTransactionCommit0(engine_); }
    std::uint32_t AbortTransaction() override { return ::FwpmTransactionAbort0(engine_); }

    std::uint32_t AddProvider(const Guid& key, const std::string& displayName) override {
        std::wstring name = win32::Widen(displayName);
        FWPM_PROVIDER0 provider{};
        provider.providerKey = ToWin32(key);
        provider.displayData.name = name.data();
        return ::FwpmProviderAdd0(engine_, &provider, nullptr);
    }

    std::uint32_t AddSublayer(const Guid& key, const std::string& displayName, std::uint16_t weight,
                              const std::optional<Guid>& providerKey) override {
        std::wstring name = win32::Widen(displayName);
        // provider is declared at method scope so the pointer stored in the sublayer is still
        // valid at the add call.
        GUID provider{};
        FWPM_SUBLAYER0 sublayer{};
        sublayer.subLayerKey = ToWin32(key);
        sublayer.displayData.name = name.data();
        sublayer.weight = weight;
        if (providerKey) {
            provider = ToWin32(*providerKey);
            sublayer.providerKey = &provider;
        }
        return ::FwpmSubLayerAdd0(engine_, &sublayer, nullptr);
    }

    std::uint32_t AddFilter(const WfpFilter& filter, std::uint64_t& id) override {
        // storage must outlive the FwpmFilterAdd0 call, because native points into it.
        FilterStorage storage;
        FWPM_FILTER0 native = BuildFilter(filter, storage);
        UINT64 added = 0;
        const DWORD status = ::FwpmFilterAdd0(engine_, &native, nullptr, &added);
        // id is set on every path and is 0 on failure, so a caller is never left holding the value
        // from an earlier add.
        id = status == ERROR_SUCCESS ? added : 0;
        return status;
    }

    std::uint32_t DeleteFilterById(std::uint64_t id) override {
        return ::FwpmFilterDeleteById0(engine_, id);
    }

    std::uint32_t DeleteSublayerByKey(const Guid& key) override {
        const GUID native = ToWin32(key);
        return ::FwpmSubLayerDeleteByKey0(engine_, &native);
    }

    std::uint32_t DeleteProviderByKey(const Guid& key) override {
        const GUID native = ToWin32(key);
        return ::FwpmProviderDeleteByKey0(engine_, &native);
    }

    // FwpmFilterCreateEnumHandle0 without a template, FwpmFilterEnum0 in
    // batches of 64 until a short batch or an error.
    std::uint32_t ListFilters(std::vector<WfpFilter>& filters) override {
        filters.clear();
        HANDLE enumeration = nullptr;
        DWORD status = ::FwpmFilterCreateEnumHandle0(engine_, nullptr, &enumeration);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        for (;;) {
            // Each batch is an engine-allocated array of pointers to filters. ReadFilter copies
            // what it needs before FwpmFreeMemory0 releases the batch.
            FWPM_FILTER0** batch = nullptr;
            UINT32 count = 0;
            status = ::FwpmFilterEnum0(engine_, enumeration, kEnumBatch, &batch, &count);
            if (status != ERROR_SUCCESS) {
                break;
            }
            for (UINT32 i = 0; i < count; ++i) {
                filters.push_back(ReadFilter(*batch[i]));
            }
            if (batch != nullptr) {
                ::FwpmFreeMemory0(reinterpret_cast<void**>(&batch));
            }
            // A full batch means more filters may follow. With exactly 128 filters, for example,
            // the loop reads two full batches and then ends on a third call that returns 0.
            if (count < kEnumBatch) {
                break;
            }
        }
        ::FwpmFilterDestroyEnumHandle0(engine_, enumeration);
        // Returns ERROR_SUCCESS after a complete listing. Otherwise it returns the enumeration
        // error, and filters keeps the batches read before it. The result of destroying the handle
        // is not reported.
        return status;
    }

  private:
    HANDLE engine_;
};

}  // namespace

// The session structure is passed only when dynamic is true; a null session gives an ordinary
// session. On success the engine handle goes to the session object, which closes it. On failure
// result.session stays empty and status carries the error.
WfpOpenResult OpenWfpEngine(bool dynamic) {
    FWPM_SESSION0 session{};
    session.flags = FWPM_SESSION_FLAG_DYNAMIC;
    HANDLE engine = nullptr;
    const DWORD status = ::FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr,
                                           dynamic ? &session : nullptr, &engine);
    WfpOpenResult result;
    result.status = status;
    if (status == ERROR_SUCCESS) {
        result.session = std::make_unique<Win32WfpSession>(engine);
    }
    return result;
}

// Gets the engine's application identifier for a path and copies its bytes out, so callers need no
// WFP memory handling. appId is empty on failure.
std::uint32_t WfpAppIdFromFileName(const std::string& path, std::vector<std::uint8_t>& appId) {
    appId.clear();
    std::wstring wide = win32::Widen(path);
    FWP_BYTE_BLOB* blob = nullptr;
    const DWORD status = ::FwpmGetAppIdFromFileName0(wide.c_str(), &blob);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    // The engine allocates the blob, and it is freed right after the copy.
    if (blob != nullptr) {
        appId.assign(blob->data, blob->data + blob->size);
        ::FwpmFreeMemory0(reinterpret_cast<void**>(&blob));
    }
    return ERROR_SUCCESS;
}

}  // namespace tarnvel::platform
