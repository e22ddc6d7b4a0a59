// The two backup files the start-up recovery reads after a crash: the
// adapter DNS backup and the name resolution policy backup.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "dns/dns_backup.h"
#include "dns/name_resolution_policy.h"
#include "platform/host/machine_root.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char root[] = "/tmp/tarnvel-fuzz-XXXXXX";
    if (::mkdtemp(root) == nullptr) {
        std::abort();
    }
    tarnvel::platform::host::SetMachineRoot(root);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<tarnvel::dns::DnsBackupEntry> entries;
    (void)tarnvel::dns::DecodeDnsBackup(text, entries);
    for (const auto& entry : entries) {
        // Only names that can never change a command line survive the loader.
        if (!tarnvel::dns::IsSafeAdapterName(entry.name)) {
            std::abort();
        }
    }
    tarnvel::dns::NameResolutionPolicy record;
    (void)tarnvel::dns::DecodePolicyBackup(text, record);
    return 0;
}
