// Holds the service pipe's name the way a hostile process would: it creates
// the first instance of "\\.\pipe\TarnvelTunnel", prints "squatting" and
// keeps it until a line (or the end) arrives on standard input.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

int main() {
    _setmode(_fileno(stdout), _O_BINARY);  // lines end in a bare line feed
    HANDLE pipe = CreateNamedPipeW(
        L"\\\\.\\pipe\\TarnvelTunnel", PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        std::printf("CreateNamedPipe failed %lu\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    std::printf("squatting\n");
    std::fflush(stdout);
    (void)std::getchar();
    CloseHandle(pipe);
    return 0;
}
