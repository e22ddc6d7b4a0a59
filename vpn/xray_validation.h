#pragma once
// Lets the Xray core test a staged configuration ("run -test -config").

#include <cstdint>
#include <string>

namespace tarnvel {

inline constexpr std::uint32_t kXrayValidationLimitMs = 15000;

// "\"<xray>\" run -test -config \"<config>\"".
std::string XrayTestCommandLine(const std::string& xrayPath, const std::string& configPath);

// True when xray.exe exists (non-empty path), started, and exited with 0
// within the limit; a test run that hangs is terminated (exit code 1).
// Failures are logged.
bool ValidateXrayConfig(const std::string& xrayPath, const std::string& configPath);

// The same with another limit, for tests.
bool ValidateXrayConfigWithin(const std::string& xrayPath, const std::string& configPath,
                              std::uint32_t limitMs);

}  // namespace tarnvel
