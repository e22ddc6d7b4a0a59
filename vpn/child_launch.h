#pragma once
// Starting the two children of a VPN session: the Xray core and tun2socks.
// Both start hidden, from their own folder, with their output drained by
// detached pumps.

#include <cstdint>
#include <memory>
#include <string>

#include "vpn/child_process.h"

namespace tarnvel {

// "\"<xray>\" -config \"<config>\"".
std::string XrayRunCommandLine(const std::string& xrayPath, const std::string& configPath);

// "\"<tun2socks>\" -device tun://Tarnvel -proxy socks5://127.0.0.1:<port> -loglevel warn".
std::string Tun2SocksCommandLine(const std::string& tun2socksPath, std::uint16_t socksPort);

// The folder part of an executable path, up to its last "\" or "/"
// (exclusive); empty when there is none.
std::string ExecutableFolder(const std::string& executablePath);

// Both first release `slot`'s previous child gently and leave a fresh record
// in it. True when the child started.
bool LaunchXray(std::unique_ptr<ChildProcess>& slot, const std::string& xrayPath,
                const std::string& configPath);
bool LaunchTun2Socks(std::unique_ptr<ChildProcess>& slot, const std::string& tun2socksPath,
                     std::uint16_t socksPort);

}  // namespace tarnvel
