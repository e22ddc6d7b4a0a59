/*
 * Runs the server address extraction, host normalization on at most the first 300 bytes, and the
 * masked excerpt with limit 400 over arbitrary configuration text.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "xrayconfig/server_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view config(reinterpret_cast<const char*>(data), size);
    (void)tarnvel::xrayconfig::ExtractServerAddress(config);
    (void)tarnvel::xrayconfig::NormalizeHostCandidate(config.substr(0, 300));
    (void)tarnvel::xrayconfig::MaskedConfigExcerpt(config, 400);
    return 0;
}
