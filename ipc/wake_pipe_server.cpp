#include "ipc/wake_pipe_server.h"

#include <chrono>
#include <thread>

#include "platform/pipe_client.h"

namespace tarnvel {

void WakePipeServer() {
    constexpr int kAttempts = 20;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        switch (platform::TouchServicePipe()) {
            case platform::PipeTouchResult::kConnected:
            case platform::PipeTouchResult::kBusy:
                // Busy: the server is with a client and sees the flag afterwards.
                return;
            case platform::PipeTouchResult::kFailed:
                break;
        }
        if (attempt + 1 < kAttempts) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

}  // namespace tarnvel
