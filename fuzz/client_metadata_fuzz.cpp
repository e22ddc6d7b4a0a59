// Metadata parsing and member removal on arbitrary configuration text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "xrayconfig/client_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string config(reinterpret_cast<const char*>(data), size);
    (void)tarnvel::xrayconfig::ParseClientMetadata(config);
    std::string again(reinterpret_cast<const char*>(data), size);
    // The three positions are the start, the middle and one past the last byte, so removal is
    // tried at both ends and inside; each pass edits a fresh copy of the input.
    for (std::size_t position : {std::size_t{0}, size / 2, size}) {
        std::string text = again;
        tarnvel::xrayconfig::RemoveJsonMember(text, position);
    }
    return 0;
}
