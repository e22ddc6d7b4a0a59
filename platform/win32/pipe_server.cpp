// The service pipe "\\.\pipe\TarnvelTunnel": a fresh single instance per
// client, created first-instance-only so that a process squatting on the name
// is noticed, and refusing remote clients: a remote client's process id names
// a process on another machine, which the caller check must never be asked
// to trust.
#include "platform/pipe_server.h"

#include "platform/win32/pipe_stream.h"
#include "platform/win32/unique_handle.h"

// clang-format off
#include <sddl.h>
// clang-format on

namespace tarnvel::platform {
namespace {

constexpr const wchar_t* kPipeName = L"\\\\.\\pipe\\TarnvelTunnel";
constexpr const wchar_t* kPipeSddl = L"O:SYG:SYD:(A;;GA;;;SY)(A;;0x12019f;;;BU)(A;;0x12019f;;;AU)";
constexpr DWORD kOpenMode =
    PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
constexpr DWORD kPipeMode =
    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
constexpr DWORD kBufferBytes = 0x100000;

static_assert(kOpenMode == 0x40080003);

class Win32PipeInstance final : public PipeInstance {
  public:
    explicit Win32PipeInstance(win32::UniqueHandle pipe) : pipe_(std::move(pipe)) {}
    ~Win32PipeInstance() override { CancelWait(); }
    Win32PipeInstance(const Win32PipeInstance&) = delete;
    Win32PipeInstance& operator=(const Win32PipeInstance&) = delete;

    // ConnectNamedPipe (overlapped) on the first call, then waits on its event.
    Wait WaitForClient(std::uint32_t sliceMs) override {
        if (connected_) {
            return Wait::kConnected;
        }
        if (!pending_) {
            event_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            if (!event_.valid()) {
                return Wait::kFailed;
            }
            overlapped_ = OVERLAPPED{};
            overlapped_.hEvent = event_.get();
            if (ConnectNamedPipe(pipe_.get(), &overlapped_)) {
                connected_ = true;
                return Wait::kConnected;
            }
            DWORD error = GetLastError();
            if (error == ERROR_PIPE_CONNECTED) {
                connected_ = true;
                return Wait::kConnected;
            }
            if (error != ERROR_IO_PENDING) {
                return Wait::kFailed;
            }
            pending_ = true;
        }
        DWORD waited = WaitForSingleObject(event_.get(), sliceMs);
        if (waited == WAIT_TIMEOUT) {
            return Wait::kPending;
        }
        if (waited != WAIT_OBJECT_0) {
            CancelWait();
            return Wait::kFailed;
        }
        pending_ = false;
        DWORD ignored = 0;
        connected_ = GetOverlappedResult(pipe_.get(), &overlapped_, &ignored, FALSE) != FALSE;
        return connected_ ? Wait::kConnected : Wait::kFailed;
    }

    // CancelIoEx, then waits for the connect to finish so that the
    // OVERLAPPED is no longer in use.
    void CancelWait() override {
        if (!pending_) {
            return;
        }
        CancelIoEx(pipe_.get(), &overlapped_);
        WaitForSingleObject(event_.get(), INFINITE);
        pending_ = false;
    }

    std::unique_ptr<PipeStream> TakeClient() override {
        if (!connected_ || !pipe_.valid()) {
            return nullptr;
        }
        connected_ = false;
        return win32::MakePipeStream(std::move(pipe_), true);
    }

  private:
    win32::UniqueHandle pipe_;
    win32::UniqueHandle event_;
    OVERLAPPED overlapped_{};
    bool pending_ = false;
    bool connected_ = false;
};

class Win32PipeListener final : public PipeListener {
  public:
    // CreateNamedPipeW with the descriptor converted from the SDDL, or with
    // the default descriptor when the conversion fails.
    std::unique_ptr<PipeInstance> CreateInstance(std::uint32_t& error) override {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        SECURITY_ATTRIBUTES attributes{};
        SECURITY_ATTRIBUTES* security = nullptr;
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSddl, SDDL_REVISION_1,
                                                                 &descriptor, nullptr) &&
            descriptor != nullptr) {
            attributes.nLength = sizeof attributes;
            attributes.lpSecurityDescriptor = descriptor;
            attributes.bInheritHandle = FALSE;
            security = &attributes;
        }
        HANDLE pipe = CreateNamedPipeW(kPipeName, kOpenMode, kPipeMode, 1, kBufferBytes,
                                       kBufferBytes, 0, security);
        DWORD createError = GetLastError();
        if (descriptor != nullptr) {
            LocalFree(descriptor);
        }
        if (pipe == INVALID_HANDLE_VALUE) {
            error = createError;
            return nullptr;
        }
        return std::make_unique<Win32PipeInstance>(win32::UniqueHandle(pipe));
    }
};

}  // namespace

std::unique_ptr<PipeListener> OpenServicePipeListener() {
    return std::make_unique<Win32PipeListener>();
}

}  // namespace tarnvel::platform
