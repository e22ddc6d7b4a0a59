#pragma once
// The server end of "\\.\pipe\TarnvelTunnel": one instance at a time, one
// client per instance.

#include <cstdint>
#include <memory>

#include "platform/pipe_stream.h"

namespace tarnvel::platform {

// ERROR_ACCESS_DENIED from CreateNamedPipeW with FILE_FLAG_FIRST_PIPE_INSTANCE:
// another process already owns an instance of the name.
inline constexpr std::uint32_t kPipeNameSquatted = 5;

class PipeInstance {
  public:
    enum class Wait {
        kConnected,  // a client is connected; TakeClient() hands it out
        kPending,    // the slice passed without a client
        kFailed,     // the connect failed; drop this instance
    };

    virtual ~PipeInstance() = default;

    // Issues the overlapped ConnectNamedPipe on the first call and waits up
    // to `sliceMs` for it to complete.
    virtual Wait WaitForClient(std::uint32_t sliceMs) = 0;

    // CancelIoEx of the pending connect, then waits for it to finish.
    virtual void CancelWait() = 0;

    // The connected client, once; this instance is spent afterwards.
    virtual std::unique_ptr<PipeStream> TakeClient() = 0;
};

// Creates instances of the service pipe for the life of one pipe server.
class PipeListener {
  public:
    virtual ~PipeListener() = default;

    // CreateNamedPipeW with the service pipe's name, modes, sizes and
    // security. Null with `error` set (kPipeNameSquatted when another
    // process holds the name) when it fails.
    virtual std::unique_ptr<PipeInstance> CreateInstance(std::uint32_t& error) = 0;
};

// The service pipe of this platform.
std::unique_ptr<PipeListener> OpenServicePipeListener();

}  // namespace tarnvel::platform
