#pragma once
// "allowInsecure" members never reach a configuration file that Xray runs.

#include <string>
#include <string_view>

namespace tarnvel::xrayconfig {

// The text without any "allowInsecure" member whose value is true, false, 1
// or 0 (key in any letter case), each removed with one separating comma.
std::string RemoveAllowInsecure(std::string_view config);

}  // namespace tarnvel::xrayconfig
