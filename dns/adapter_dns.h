#pragma once
// The netsh command lines that change an adapter's DNS settings. Every
// builder takes a name that IsSafeAdapterName accepted and puts it inside
// double quotes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnvel::dns {

// The stub server of a neutralised adapter and its raised interface metric.
inline constexpr const char* kStubDnsServer = "127.0.0.1";
inline constexpr std::uint32_t kRaisedMetric = 5000;

// name="<name>". Windows' command-line splitting reads backslashes before a
// quote as escapes, so a run of backslashes at the end of the name is
// doubled: the closing quote then still closes the name.
std::string NetshNameArgument(std::string_view name);

// "netsh interface <family> delete dns name="<name>" all"
std::string DeleteDnsCommand(std::string_view family, std::string_view name);

// "netsh interface ipv4 set dns name="<name>" static <server> primary validate=no"
std::string SetStaticDnsCommand(std::string_view name, std::string_view server);

// "netsh interface ipv4 add dns name="<name>" <server> index=<index> validate=no"
std::string AddDnsCommand(std::string_view name, std::string_view server, std::size_t index);

// "netsh interface <family> set dns name="<name>" dhcp"
std::string SetDhcpDnsCommand(std::string_view family, std::string_view name);

}  // namespace tarnvel::dns
