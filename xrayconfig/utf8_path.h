#pragma once
// UTF-8 text <-> std::filesystem::path. A narrow std::string would go through
// the ANSI code page on Windows; paths in this code base are UTF-8.

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnvel::xrayconfig {

inline std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace tarnvel::xrayconfig
