// A client that speaks raw bytes to the service socket, for end-to-end tests
// that must send what tarnvelctl never would. Placed next to the service it
// passes the caller check. Steps, in order:
//   word:N      send N as a 32-bit little-endian word
//   text:T      send T
//   fill:N      send N blank bytes
//   sleep:MS    wait
//   close       close the connection
//   read        print the reply as "reply:<text>", or "closed" when none came
#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <thread>

#include "platform/pipe_client.h"

namespace {

using tarnvel::platform::IoStatus;

bool SendAll(tarnvel::platform::PipeStream& pipe, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t moved = 0;
        if (pipe.WriteSome(std::as_bytes(std::span(bytes).subspan(done)), 30000, moved) !=
            IoStatus::kDone) {
            return false;
        }
        done += moved;
    }
    return true;
}

bool ReadAll(tarnvel::platform::PipeStream& pipe, std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t moved = 0;
        if (pipe.ReadSome(std::as_writable_bytes(std::span(bytes).subspan(done)), 30000, moved) !=
            IoStatus::kDone) {
            return false;
        }
        done += moved;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    tarnvel::platform::PipeConnectError error;
    std::uint32_t code = 0;
    auto pipe = tarnvel::platform::ConnectServicePipe(10000, error, code);
    if (!pipe) {
        std::cout << "connect failed " << code << "\n";
        return 3;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const std::string value = step.substr(step.find(':') + 1);
        if (step.starts_with("word:")) {
            const std::uint32_t word = static_cast<std::uint32_t>(std::stoul(value));
            std::string bytes;
            for (int shift = 0; shift < 32; shift += 8) {
                bytes.push_back(static_cast<char>((word >> shift) & 0xFF));
            }
            SendAll(*pipe, bytes);
        } else if (step.starts_with("text:")) {
            SendAll(*pipe, value);
        } else if (step.starts_with("fill:")) {
            SendAll(*pipe, std::string(std::stoul(value), ' '));
        } else if (step.starts_with("sleep:")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(value)));
        } else if (step == "close") {
            pipe->Close(false);
        } else if (step == "read") {
            std::string length(4, '\0');
            if (!ReadAll(*pipe, length)) {
                std::cout << "closed\n";
                continue;
            }
            std::uint32_t size = 0;
            for (int k = 3; k >= 0; --k) {
                size = (size << 8) | static_cast<unsigned char>(length[k]);
            }
            std::string text(size, '\0');
            std::cout << (ReadAll(*pipe, text) ? "reply:" + text : std::string("closed")) << "\n";
        }
    }
    return 0;
}
