#pragma once
// Detached threads that drain a child's output pipes so the child can never
// block on a full pipe.

#include <optional>
#include <string>
#include <string_view>

#include "platform/processes.h"

namespace tarnvel {

enum class PumpedChild { Xray, Tun2Socks };

// Bytes taken per read; each read is one unit of text.
inline constexpr std::size_t kPumpReadSize = 4096;

// What the tun2socks pump makes of one read: the text up to its first zero
// byte with trailing CR/LF stripped, or nothing when that is empty or holds
// "level":"info" or "level":"debug".
std::optional<std::string> FilterTun2SocksOutput(std::string_view chunk);

// Starts a detached pump that owns `reader` and closes it when the pipe
// breaks. Xray output goes to standard error as "[Xray <stream>] <text>";
// tun2socks output that passes the filter goes to standard error as
// "[Tun2Socks <stream>] <text>" and to the tunnel log as
// "[tun2socks <stream>] <text>".
void StartOutputPump(PumpedChild child, std::string stream, platform::PipeReader reader);

}  // namespace tarnvel
