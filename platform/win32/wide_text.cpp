/*
 * Converts between UTF-8 and UTF-16 in two calls. A sizing call with no buffer returns the length
 * needed, and a second call fills a string of exactly that length. Explicit lengths are passed, so
 * no terminator is counted or stored.
 */
#include "platform/win32/wide_text.h"

#include "platform/win32/windows_api.h"

namespace tarnvel::platform::win32 {

// MultiByteToWideChar(CP_UTF8).
std::wstring Widen(std::string_view utf8) {
    // Empty input returns early because the conversion calls reject a zero input length.
    if (utf8.empty()) {
        return {};
    }
    int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        length);
    return wide;
}

// WideCharToMultiByte(CP_UTF8).
std::string Narrow(std::wstring_view utf16) {
    if (utf16.empty()) {
        return {};
    }
    int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                     nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), narrow.data(),
                        length, nullptr, nullptr);
    return narrow;
}

}  // namespace tarnvel::platform::win32
