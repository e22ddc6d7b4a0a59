// One connection of the pipe server fed with arbitrary bytes: the caller is
// this process (so the caller check accepts it), the request framing and the
// command dispatch run for real, the sessions are inert.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ipc/pipe_server.h"
#include "manager/tunnel_manager.h"
#include "platform/host/machine_root.h"

namespace {

using tarnvel::platform::IoStatus;

// Serves the fuzz input as the client's bytes and discards every reply, so the server's framing
// runs without a real pipe.
class MemoryPipe final : public tarnvel::platform::PipeStream {
  public:
    MemoryPipe(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    IoStatus ReadSome(std::span<std::byte> buffer, std::uint32_t,
                      std::size_t& transferred) override {
        // Once every input byte has been served, reads report a closed pipe, which ReadExact
        // treats as a failed read.
        if (offset_ == size_) {
            return IoStatus::kClosed;
        }
        // Small, uneven pieces exercise the reassembly of partial reads.
        std::size_t piece =
            std::min({buffer.size(), size_ - offset_, std::size_t{1} + offset_ % 7});
        // The piece is capped by the buffer, the bytes left and 1 + offset % 7: with a large
        // buffer the reads are 1 byte at offset 0, 2 at offset 1, 4 at offset 3, then 1 again at
        // offset 7.
        std::copy_n(reinterpret_cast<const std::byte*>(data_ + offset_), piece, buffer.begin());
        offset_ += piece;
        transferred = piece;
        return IoStatus::kDone;
    }
    IoStatus WriteSome(std::span<const std::byte> bytes, std::uint32_t,
                       std::size_t& transferred) override {
        // Claiming every byte as written lets each reply succeed at once without storing it.
        transferred = bytes.size();
        return IoStatus::kDone;
    }
    std::optional<std::uint32_t> ClientProcessId() override {
        return static_cast<std::uint32_t>(::getpid());
    }
    std::unique_ptr<tarnvel::platform::CallerProcess> OpenClientProcess(
        std::uint32_t pid, std::uint32_t& error) override {
        return tarnvel::platform::OpenCallerProcess(pid, error);
    }
    void Close(bool) override {}

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

// VPN session whose Start returns an empty string, reports the tunnel as never up and counts no
// traffic.
class InertVpn final : public tarnvel::VpnSession {
  public:
    void SetStatusCallback(tarnvel::StatusCallback callback) override { callback_ = callback; }
    std::string Start(const std::string&) override { return {}; }
    // Stop only calls back when a callback was registered, so a stop before SetStatusCallback does
    // nothing.
    void Stop(bool) override {
        if (callback_) {
            callback_();
        }
    }
    void Shutdown() override {}
    bool IsTunnelUp() const override { return false; }
    tarnvel::TrafficTotals GetTrafficTotals() const override { return {}; }

  private:
    tarnvel::StatusCallback callback_;
};

// Proxy session that accepts every start and counts no traffic.
class InertProxy final : public tarnvel::ProxySession {
  public:
    bool Start(const std::string&) override { return true; }
    void Stop() override {}
    tarnvel::TrafficTotals GetTrafficTotals() const override { return {}; }
};

// Both are created once in LLVMFuzzerInitialize and never freed, so the same manager and server,
// with whatever state they hold, serve every input that follows.
tarnvel::TunnelManager* g_manager = nullptr;
tarnvel::ipc::PipeServer* g_server = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char root[] = "/tmp/tarnvel-fuzz-XXXXXX";
    if (::mkdtemp(root) == nullptr) {
        std::abort();
    }
    tarnvel::platform::host::SetMachineRoot(root);
    g_manager =
        new tarnvel::TunnelManager(std::make_unique<InertVpn>(), std::make_unique<InertProxy>());
    // The server reaches the manager through a lambda that reads g_manager, which is set on the
    // line before.
    g_server = new tarnvel::ipc::PipeServer([]() -> tarnvel::TunnelManager& { return *g_manager; },
                                            nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each input is one whole connection: a fresh pipe over its bytes, handled by a synchronous
    // call on this thread.
    MemoryPipe pipe(data, size);
    g_server->HandlePipeConnection(pipe);
    return 0;
}
