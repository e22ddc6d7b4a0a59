/*
 * Sends one GET request through WinHTTP, with no proxy, to a given host, port and path, and
 * reports whether a response came back within the step timeouts. Each handle is held by a small
 * owner that closes it when it leaves scope, so every early return releases whatever was opened so
 * far.
 */
#include "platform/http_probe.h"

// windows.h comes before the headers that build on it.
#include "platform/win32/windows_api.h"

#include <winhttp.h>

#include "platform/win32/wide_text.h"

namespace tarnvel::platform {

namespace {

// Owns one WinHTTP handle; copying is deleted, so no handle can be closed twice.
class InternetHandle {
  public:
    explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
    ~InternetHandle() {
        if (handle_ != nullptr) {
            WinHttpCloseHandle(handle_);  // WinHttpCloseHandle
        }
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    [[nodiscard]] HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

  private:
    HINTERNET handle_;
};

}  // namespace

// WinHttpOpen (no proxy), WinHttpConnect, WinHttpOpenRequest, WinHttpSetTimeouts,
// WinHttpSendRequest, WinHttpReceiveResponse. The handles close in reverse
// order: request, connection, session.
bool HttpProbeWithoutProxy(const HttpProbeTarget& target) {
    InternetHandle session(WinHttpOpen(L"Tarnvel/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        return false;
    }
    const std::wstring host = win32::Widen(target.host);
    const std::wstring path = win32::Widen(target.path);
    InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), target.port, 0));
    if (!connection) {
        return false;
    }
    InternetHandle request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              target.tls ? WINHTTP_FLAG_SECURE : 0));
    if (!request) {
        return false;
    }
    // The same limit in milliseconds goes to the resolve, connect, send and receive timeouts, so
    // each step is bounded on its own, not the whole probe.
    const int limit = static_cast<int>(kHttpProbeStepTimeoutMs);
    if (!WinHttpSetTimeouts(request.get(), limit, limit, limit, limit)) {
        return false;
    }
    // Success needs only that response headers arrived; the status code is never read, so an error
    // page still counts as a response.
    return WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                              WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
           WinHttpReceiveResponse(request.get(), nullptr);
}

}  // namespace tarnvel::platform
