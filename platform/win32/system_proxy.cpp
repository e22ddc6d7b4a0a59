#include "platform/system_proxy.h"

#include "platform/win32/windows_api.h"

// After windows.h: wininet.h relies on its types.
#include <wininet.h>

#include <array>
#include <string>

#include "platform/win32/wide_text.h"

namespace tarnvel::platform {

// The list the option calls take for the default (LAN) connection; its size
// field must read 32 on 64-bit Windows.
static_assert(sizeof(void*) != 8 || sizeof(INTERNET_PER_CONN_OPTION_LISTW) == 32);
static_assert(kProxyTypeDirect == PROXY_TYPE_DIRECT && kProxyTypeProxy == PROXY_TYPE_PROXY);

namespace {

// A string that InternetQueryOptionW allocated (GlobalAlloc), as UTF-8.
std::string TakeQueriedText(LPWSTR text) {
    if (text == nullptr) {
        return std::string();
    }
    std::string narrow = win32::Narrow(text);
    GlobalFree(text);
    return narrow;
}

}  // namespace

// InternetSetOptionW(NULL, INTERNET_OPTION_PER_CONNECTION_OPTION) with the
// flags first and then each text that is given. The wide texts live until the
// call has returned.
bool SetPerConnectionProxy(const ProxyOptions& options) {
    std::wstring server = options.proxyServer ? win32::Widen(*options.proxyServer) : L"";
    std::wstring bypass = options.proxyBypass ? win32::Widen(*options.proxyBypass) : L"";
    std::array<INTERNET_PER_CONN_OPTIONW, 3> list{};
    DWORD count = 0;
    list[count].dwOption = INTERNET_PER_CONN_FLAGS;
    list[count].Value.dwValue = options.flags;
    ++count;
    if (options.proxyServer) {
        list[count].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
        list[count].Value.pszValue = server.data();
        ++count;
    }
    if (options.proxyBypass) {
        list[count].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
        list[count].Value.pszValue = bypass.data();
        ++count;
    }
    INTERNET_PER_CONN_OPTION_LISTW request{};
    request.dwSize = sizeof(request);
    request.pszConnection = nullptr;  // the default (LAN) connection
    request.dwOptionCount = count;
    request.dwOptionError = 0;
    request.pOptions = list.data();
    return InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &request,
                              sizeof(request)) != FALSE;
}

// INTERNET_OPTION_SETTINGS_CHANGED, then INTERNET_OPTION_REFRESH, so that
// running programs read the new settings.
void AnnounceProxySettingsChanged() {
    InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
}

// InternetQueryOptionW(NULL, INTERNET_OPTION_PER_CONNECTION_OPTION) for the
// three options of the default connection.
std::optional<ProxyOptions> ReadPerConnectionProxy() {
    std::array<INTERNET_PER_CONN_OPTIONW, 3> list{};
    list[0].dwOption = INTERNET_PER_CONN_FLAGS;
    list[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    list[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    INTERNET_PER_CONN_OPTION_LISTW request{};
    request.dwSize = sizeof(request);
    request.pszConnection = nullptr;
    request.dwOptionCount = static_cast<DWORD>(list.size());
    request.pOptions = list.data();
    DWORD size = sizeof(request);
    if (InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &request, &size) ==
        FALSE) {
        return std::nullopt;
    }
    ProxyOptions options;
    options.flags = list[0].Value.dwValue;
    options.proxyServer = TakeQueriedText(list[1].Value.pszValue);
    options.proxyBypass = TakeQueriedText(list[2].Value.pszValue);
    return options;
}

}  // namespace tarnvel::platform
