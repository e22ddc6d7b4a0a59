/*
 * Wraps a process handle opened by pid with only wait and limited-query rights, and answers the
 * CallerProcess questions through it: whether the process has ended, its full image path, the
 * string SID of its user, and a second handle to it. OpenCallerProcess is the entry point; each
 * Win32CallerProcess holds its handle in a win32::UniqueHandle. Duplicate gives an independent
 * handle with the same rights, so the copy can outlive the object it came from. Failures come back
 * as false, null or kWaitFailed, with the Win32 code where an `error` out-parameter exists.
 */
#include "platform/caller_process.h"

#include <vector>

#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

// clang-format off
#include <sddl.h>
// clang-format on

namespace tarnvel::platform {
namespace {

// The rights every handle here carries: SYNCHRONIZE lets Poll wait on the process, and limited
// query is enough for QueryFullProcessImageNameW and OpenProcessToken; Duplicate asks for the same
// mask.
constexpr DWORD kCallerAccess = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
// Cap on QueryImagePath's buffer: 1024 characters doubled to 2048, 4096, 8192, 16384 and 32768; at
// 32768 characters (65536 bytes) a further ERROR_INSUFFICIENT_BUFFER ends in false instead of
// growing.
constexpr std::size_t kMaxBufferBytes = 65536;

class Win32CallerProcess final : public CallerProcess {
  public:
    explicit Win32CallerProcess(win32::UniqueHandle process) : process_(std::move(process)) {}

    // WaitForSingleObject(process, 0).
    State Poll(std::uint32_t& error) const override {
        // A zero timeout never blocks; `error` is only written for WAIT_FAILED and stays as it was
        // for the other two answers.
        switch (WaitForSingleObject(process_.get(), 0)) {
            case WAIT_OBJECT_0:
                return State::kExited;
            case WAIT_TIMEOUT:
                return State::kRunning;
            default:
                error = GetLastError();
                return State::kWaitFailed;
        }
    }

    // QueryFullProcessImageNameW, growing the buffer up to 64 KiB.
    bool QueryImagePath(std::string& path) const override {
        std::vector<wchar_t> buffer(1024);
        for (;;) {
            // In: capacity in characters; out on success: characters written, not counting the
            // terminating zero, which is why the view uses `length`.
            DWORD length = static_cast<DWORD>(buffer.size());
            if (QueryFullProcessImageNameW(process_.get(), 0, buffer.data(), &length)) {
                path = win32::Narrow(std::wstring_view(buffer.data(), length));
                return true;
            }
            // Only the too-small error leads to a retry; any other failure leaves `path`
            // untouched.
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
                buffer.size() * sizeof(wchar_t) >= kMaxBufferBytes) {
                return false;
            }
            buffer.resize(buffer.size() * 2);
        }
    }

    // OpenProcessToken, GetTokenInformation(TokenUser), ConvertSidToStringSidW.
    bool QueryUserSid(std::string& sid) const override {
        HANDLE rawToken = nullptr;
        if (!OpenProcessToken(process_.get(), TOKEN_QUERY, &rawToken)) {
            return false;
        }
        win32::UniqueHandle token(rawToken);
        DWORD size = 0;
        // Sizing call: it is expected to fail and report the needed byte count in `size`; a size
        // of 0 means the token could not be queried at all.
        GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
        if (size == 0) {
            return false;
        }
        std::vector<unsigned char> buffer(size);
        if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
            return false;
        }
        // The token can be closed here because the TOKEN_USER and its SID live in `buffer`.
        token.Reset();
        const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
        if (user->User.Sid == nullptr || !IsValidSid(user->User.Sid)) {
            return false;
        }
        wchar_t* text = nullptr;
        if (!ConvertSidToStringSidW(user->User.Sid, &text) || text == nullptr) {
            return false;
        }
        sid = win32::Narrow(text);
        // ConvertSidToStringSidW allocates the text with LocalAlloc, so it is freed only after the
        // copy into `sid`.
        LocalFree(text);
        return !sid.empty();
    }

    // DuplicateHandle within this process, same access, not inheritable.
    std::unique_ptr<CallerProcess> Duplicate() const override {
        HANDLE copy = nullptr;
        // Not inheritable, so children started later never receive this handle.
        if (!DuplicateHandle(GetCurrentProcess(), process_.get(), GetCurrentProcess(), &copy,
                             kCallerAccess, FALSE, 0)) {
            return nullptr;
        }
        return std::make_unique<Win32CallerProcess>(win32::UniqueHandle(copy));
    }

  private:
    win32::UniqueHandle process_;
};

}  // namespace

// OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid).
std::unique_ptr<CallerProcess> OpenCallerProcess(std::uint32_t pid, std::uint32_t& error) {
    // `error` is written only on failure; on success it keeps the caller's value.
    HANDLE process = OpenProcess(kCallerAccess, FALSE, pid);
    if (process == nullptr) {
        error = GetLastError();
        return nullptr;
    }
    return std::make_unique<Win32CallerProcess>(win32::UniqueHandle(process));
}

}  // namespace tarnvel::platform
