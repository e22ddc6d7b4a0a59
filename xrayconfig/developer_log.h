#pragma once
// Developer progress lines: the process's standard error stream, visible when
// the service runs in the foreground with "--console". Support-relevant
// events go to the tunnel log instead (log/tunnel_log.h).

#include <string_view>

namespace tarnvel::xrayconfig {

// Writes `text` and a line feed to standard error in one call.
void WriteDeveloperLine(std::string_view text);

}  // namespace tarnvel::xrayconfig
