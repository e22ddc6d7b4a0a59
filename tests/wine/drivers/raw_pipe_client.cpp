// A Windows client that speaks raw bytes to the service pipe, for the Wine
// suite's requests that tarnvelctl never sends. Placed in the install folder
// it passes the caller check. Steps, in order:
//   word:N      send N as a 32-bit little-endian word
//   text:T      send T
//   sleep:MS    wait
//   read        print the reply as "reply:<text>", or "closed" when none came
// Prints "connect failed <error>" and exits with 3 when the pipe never opens.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <cstdint>

#include <cstdio>
#include <string>

namespace {

constexpr const wchar_t* kPipeName = L"\\\\.\\pipe\\TarnvelTunnel";

HANDLE Connect(DWORD& error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        HANDLE pipe = CreateFileW(kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            return pipe;
        }
        error = GetLastError();
        if (error == ERROR_PIPE_BUSY) {
            WaitNamedPipeW(kPipeName, 1000);
        } else {
            Sleep(100);
        }
    }
    return INVALID_HANDLE_VALUE;
}

bool SendAll(HANDLE pipe, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD moved = 0;
        if (!WriteFile(pipe, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &moved,
                       nullptr) ||
            moved == 0) {
            return false;
        }
        done += moved;
    }
    return true;
}

bool ReadAll(HANDLE pipe, std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD moved = 0;
        if (!ReadFile(pipe, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &moved,
                      nullptr) ||
            moved == 0) {
            return false;
        }
        done += moved;
    }
    return true;
}

void ReadReply(HANDLE pipe) {
    std::string length(4, '\0');
    if (!ReadAll(pipe, length)) {
        std::printf("closed\n");
        return;
    }
    std::uint32_t size = 0;
    for (int k = 3; k >= 0; --k) {
        size = (size << 8) | static_cast<unsigned char>(length[k]);
    }
    std::string text(size, '\0');
    if (!ReadAll(pipe, text)) {
        std::printf("closed\n");
        return;
    }
    std::printf("reply:%s\n", text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);  // lines end in a bare line feed
    DWORD error = 0;
    HANDLE pipe = Connect(error);
    if (pipe == INVALID_HANDLE_VALUE) {
        std::printf("connect failed %lu\n", static_cast<unsigned long>(error));
        return 3;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const std::string value = step.substr(step.find(':') + 1);
        if (step.starts_with("word:")) {
            const auto word = static_cast<std::uint32_t>(std::stoul(value));
            std::string bytes;
            for (int shift = 0; shift < 32; shift += 8) {
                bytes.push_back(static_cast<char>((word >> shift) & 0xFF));
            }
            SendAll(pipe, bytes);
        } else if (step.starts_with("text:")) {
            SendAll(pipe, value);
        } else if (step.starts_with("sleep:")) {
            Sleep(static_cast<DWORD>(std::stoul(value)));
        } else if (step == "read") {
            ReadReply(pipe);
        }
    }
    std::fflush(stdout);
    CloseHandle(pipe);
    return 0;
}
