/*
 * Runs the service's control pipe on one thread. Run starts the UI watchdog around Serve. Serve
 * creates one listener instance at a time, waits for a client in short slices so the stop flag is
 * seen, and hands each connected client to HandlePipeConnection. That handler checks the caller,
 * reads the command and payload, dispatches them with the manager, records or clears the owner,
 * and writes the length-prefixed reply. Rejected callers feed the throttle, whose pause is slept
 * on this thread before the next instance exists.
 */
#include "ipc/pipe_server.h"

#include <chrono>
#include <thread>

#include "ipc/caller_check.h"
#include "ipc/command_dispatch.h"
#include "ipc/pipe_io.h"
#include "ipc/wire_format.h"
#include "log/tunnel_log.h"

namespace tarnvel::ipc {
namespace {

// A pending wait is checked against the stop flag every 400 ms, so a stop is noticed within about
// that long.
constexpr std::uint32_t kConnectSliceMs = 400;
constexpr auto kCreateRetry = std::chrono::milliseconds(500);
constexpr auto kConnectRetry = std::chrono::milliseconds(100);

bool StopRequested(const std::atomic<bool>* stopFlag) {
    return stopFlag != nullptr && stopFlag->load();
}

}  // namespace

// watchdog_ is declared after manager_ and owner_, so both are already constructed when it is
// built from them.
PipeServer::PipeServer(ManagerAccess manager, std::unique_ptr<platform::PipeListener> listener)
    : manager_(std::move(manager)), listener_(std::move(listener)), watchdog_(owner_, manager_) {}

PipeServer::~PipeServer() = default;

void PipeServer::Run(std::atomic<bool>* stopFlag) {
    if (!listener_) {
        return;
    }
    watchdog_.Start(stopFlag);
    Serve(stopFlag);
    watchdog_.Stop();
    // Nobody may connect to a server that no longer serves.
    listener_.reset();
}

void PipeServer::Serve(std::atomic<bool>* stopFlag) {
    while (!StopRequested(stopFlag)) {
        std::uint32_t error = 0;
        auto instance = listener_->CreateInstance(error);
        if (!instance) {
            std::string line = "CreateNamedPipe failed: " + std::to_string(error);
            if (error == platform::kPipeNameSquatted) {
                line += " (pipe name squatted \xE2\x80\x94 waiting)";
            }
            WriteTunnelLog(line);
            std::this_thread::sleep_for(kCreateRetry);
            continue;
        }
        platform::PipeInstance::Wait wait;
        while ((wait = instance->WaitForClient(kConnectSliceMs)) ==
               platform::PipeInstance::Wait::kPending) {
            if (StopRequested(stopFlag)) {
                instance->CancelWait();
                return;
            }
        }
        auto client =
            wait == platform::PipeInstance::Wait::kConnected ? instance->TakeClient() : nullptr;
        // The instance is released before the client is served; only the taken client stays open.
        instance.reset();
        if (!client) {
            std::this_thread::sleep_for(kConnectRetry);
            continue;
        }
        HandlePipeConnection(*client);
    }
}

void PipeServer::AfterRejection() {
    const auto delay = throttle_.Record(TickMs());
    if (delay.count() > 0) {
        std::this_thread::sleep_for(delay);
    }
}

void PipeServer::HandlePipeConnection(platform::PipeStream& pipe) {
    CallerInfo caller;
    if (!VerifyPipeCaller(pipe, caller)) {
        // Only this rejection is throttled, and its pause delays every later connection; failures
        // after this check are not counted.
        pipe.Close(false);
        AfterRejection();
        return;
    }
    WireWord commandField{};
    // The command word has its own short limit, and the caller is checked a second time once it
    // has arrived.
    if (!ReadExact(pipe, commandField, kCommandReadLimitMs) || !RecheckPipeCaller(caller)) {
        pipe.Close(false);
        return;
    }
    const std::uint32_t command = DecodeWord(commandField);
    // Status commands are dispatched without a log line.
    if (command != kCommandStatus) {
        WriteTunnelLog("IPC server command " + std::to_string(command) + " received");
    }
    std::string payload;
    if (!ReadRequestPayload(pipe, payload)) {
        caller.process.reset();
        pipe.Close(true);
        return;
    }
    std::string reply;
    DispatchCommand(command, payload, reply, manager_);
    payload = std::string();

    if (command == kCommandStart && reply.starts_with("OK")) {
        // The owner is recorded only when a start reply begins with "OK"; a stop clears it
        // whatever its reply.
        owner_.Register(caller.process.get(), caller.userSid);
    } else if (command == kCommandStop) {
        owner_.Clear();
    }

    const WireWord lengthField = EncodeWord(static_cast<std::uint32_t>(reply.size()));
    // The text follows only when the length word went out; an empty reply is a zero length word
    // alone.
    if (WriteExact(pipe, lengthField, kWriteLimitMs) && !reply.empty()) {
        WriteExact(pipe, std::as_bytes(std::span(reply.data(), reply.size())), kWriteLimitMs);
    }
    caller.process.reset();
    pipe.Close(true);
}

void RunPipeServer(std::atomic<bool>* stopFlag) {
    PipeServer server([]() -> TunnelManager& { return TunnelManager::Instance(); },
                      platform::OpenServicePipeListener());
    server.Run(stopFlag);
}

}  // namespace tarnvel::ipc
