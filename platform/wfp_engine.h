#pragma once
// The Windows Filtering Platform management calls (fwpuclnt): an engine
// session, its transaction, providers, sublayers and filters. Calls answer
// the engine's status (0 = success, FWP_E_* otherwise).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/network_types.h"

namespace tarnvel::platform {

inline constexpr std::uint32_t kWfpOk = 0;
inline constexpr std::uint32_t kWfpFilterNotFound = 0x80320003;    // FWP_E_FILTER_NOT_FOUND
inline constexpr std::uint32_t kWfpProviderNotFound = 0x80320005;  // FWP_E_PROVIDER_NOT_FOUND
inline constexpr std::uint32_t kWfpSublayerNotFound = 0x80320007;  // FWP_E_SUBLAYER_NOT_FOUND
inline constexpr std::uint32_t kWfpAlreadyExists = 0x80320009;     // FWP_E_ALREADY_EXISTS
inline constexpr std::uint32_t kWfpInUse = 0x8032000A;             // FWP_E_IN_USE
inline constexpr std::uint32_t kWfpNoTransaction = 0x8032000D;     // FWP_E_NO_TXN_IN_PROGRESS
inline constexpr std::uint32_t kWfpTransactionOpen = 0x8032000E;   // FWP_E_TXN_IN_PROGRESS

enum class WfpLayer : std::uint8_t {
    AleAuthConnectV4,  // FWPM_LAYER_ALE_AUTH_CONNECT_V4
    AleAuthConnectV6,  // FWPM_LAYER_ALE_AUTH_CONNECT_V6
};

enum class WfpField : std::uint8_t {
    AleAppId,          // FWPM_CONDITION_ALE_APP_ID
    IpProtocol,        // FWPM_CONDITION_IP_PROTOCOL
    IpRemotePort,      // FWPM_CONDITION_IP_REMOTE_PORT
    IpRemoteAddress,   // FWPM_CONDITION_IP_REMOTE_ADDRESS
    IpLocalInterface,  // FWPM_CONDITION_IP_LOCAL_INTERFACE
};

enum class WfpMatch : std::uint8_t { Equal, NotEqual };  // FWP_MATCH_EQUAL / _NOT_EQUAL

enum class WfpValueType : std::uint8_t {
    Uint8,     // FWP_UINT8
    Uint16,    // FWP_UINT16
    Uint32,    // FWP_UINT32 (IPv4 addresses in host byte order)
    Uint64,    // FWP_UINT64 (LUIDs)
    ByteBlob,  // FWP_BYTE_BLOB_TYPE (application ids)
};

struct WfpCondition {
    WfpField field = WfpField::IpProtocol;
    WfpMatch match = WfpMatch::Equal;
    WfpValueType type = WfpValueType::Uint8;
    std::uint64_t number = 0;         // the integer types
    std::vector<std::uint8_t> bytes;  // ByteBlob
};

enum class WfpAction : std::uint8_t { Permit, Block };  // FWP_ACTION_PERMIT / _BLOCK

// FWPM_FILTER0, in the parts the service uses. `id` and `key` are assigned by
// the engine on add.
struct WfpFilter {
    std::uint64_t id = 0;
    Guid key;
    std::string displayName;
    WfpLayer layer = WfpLayer::AleAuthConnectV4;
    Guid sublayerKey;
    std::optional<Guid> providerKey;
    std::uint8_t weight = 0;  // FWP_UINT8 weight
    WfpAction action = WfpAction::Block;
    std::vector<WfpCondition> conditions;
};

// An engine session (FwpmEngineOpen0 .. FwpmEngineClose0). Destroying it
// closes the engine handle: an open transaction is aborted, and a dynamic
// session's objects are deleted, as they are when the owning process dies.
class WfpSession {
  public:
    virtual ~WfpSession() = default;

    // FwpmTransactionBegin0 / Commit0 / Abort0. While a transaction is open
    // other writers wait; an abort leaves the engine as it was at the begin.
    virtual std::uint32_t BeginTransaction() = 0;
    virtual std::uint32_t CommitTransaction() = 0;
    virtual std::uint32_t AbortTransaction() = 0;

    // FwpmProviderAdd0 / FwpmSubLayerAdd0: kWfpAlreadyExists for a taken key.
    virtual std::uint32_t AddProvider(const Guid& key, const std::string& displayName) = 0;
    virtual std::uint32_t AddSublayer(const Guid& key, const std::string& displayName,
                                      std::uint16_t weight,
                                      const std::optional<Guid>& providerKey) = 0;

    // FwpmFilterAdd0: the sublayer (and provider, when named) must exist;
    // `id` receives the engine's id.
    virtual std::uint32_t AddFilter(const WfpFilter& filter, std::uint64_t& id) = 0;

    // FwpmFilterDeleteById0, FwpmSubLayerDeleteByKey0 (kWfpInUse while
    // filters use it), FwpmProviderDeleteByKey0 (kWfpInUse while referenced).
    virtual std::uint32_t DeleteFilterById(std::uint64_t id) = 0;
    virtual std::uint32_t DeleteSublayerByKey(const Guid& key) = 0;
    virtual std::uint32_t DeleteProviderByKey(const Guid& key) = 0;

    // FwpmFilterCreateEnumHandle0 without a template + FwpmFilterEnum0 in
    // batches until the end: every filter of the engine.
    virtual std::uint32_t ListFilters(std::vector<WfpFilter>& filters) = 0;
};

struct WfpOpenResult {
    std::uint32_t status = 0;
    std::unique_ptr<WfpSession> session;  // set when status is 0
};

// FwpmEngineOpen0(no server, RPC_C_AUTHN_WINNT), with FWPM_SESSION_FLAG_DYNAMIC
// when `dynamic`; without it objects outlive the session.
WfpOpenResult OpenWfpEngine(bool dynamic);

// FwpmGetAppIdFromFileName0: the application id of an existing file, or
// ERROR_FILE_NOT_FOUND (2).
std::uint32_t WfpAppIdFromFileName(const std::string& path, std::vector<std::uint8_t>& appId);

}  // namespace tarnvel::platform
