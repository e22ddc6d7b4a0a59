#pragma once
// UTF-8 <-> UTF-16 at the Win32 boundary.

#include <string>
#include <string_view>

namespace tarnvel::platform::win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace tarnvel::platform::win32
