#pragma once
// The support log, C:\ProgramData\Tarnvel\logs\tunnel.log.

#include <string_view>

namespace tarnvel {

// Appends "<local time> <text>" and a line end. Never fails visibly, never
// throws, callable from any thread before anything else is set up. Writers of
// all threads and processes are serialised by the named log mutex. The text is
// written byte for byte except that, as a Windows text-mode stream does, every
// line feed in it becomes CR LF.
void WriteTunnelLog(std::string_view text);

}  // namespace tarnvel
