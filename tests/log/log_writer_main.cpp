// Writes <threads> x <lines> log lines "<tag> t<thread> n<line> <padding>".
#include <string>
#include <thread>
#include <vector>

#include "log/tunnel_log.h"

// Exits 2 unless given exactly a tag, a thread count and a line count. Every thread writes at the
// same time, and the 200-character padding makes each line long.
int main(int argc, char** argv) {
    if (argc != 4) {
        return 2;
    }
    const std::string tag = argv[1];
    const int threads = std::stoi(argv[2]);
    const int lines = std::stoi(argv[3]);
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value; the rest is captured by reference and stays valid because every
        // thread is joined before main returns.
        writers.emplace_back([&, t] {
            for (int n = 0; n < lines; ++n) {
                tarnvel::WriteTunnelLog(tag + " t" + std::to_string(t) + " n" + std::to_string(n) +
                                        " " + std::string(200, 'x'));
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    return 0;
}
