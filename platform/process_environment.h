#pragma once
// The service process's own environment block, which the children it starts
// afterwards inherit.

#include <string_view>

namespace tarnvel::platform {

// Sets (or replaces) one variable of this process's environment; names and
// values are UTF-8. False when the system refuses it (an empty name or one
// holding "=", for instance).
bool SetServiceEnvironment(std::string_view name, std::string_view value);

}  // namespace tarnvel::platform
