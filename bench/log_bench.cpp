// The support log: lines per second through WriteTunnelLog from one and four
// threads, beside a plain append loop (one descriptor, one write per line) on
// the same file; and the cost of the line that rotates the log, beside an
// ordinary line.
//
//   tarnvel_bench_log [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "log/log_line.h"
#include "log/log_paths.h"
#include "log/tunnel_log.h"
#include "platform/host/machine_root.h"

namespace {

// A typical line of a session.
constexpr const char* kText =
    "pre-ready TUN path probe OK (41ms) url=http://www.gstatic.com/generate_204";

void PrepareLog() {
    tarnvel::WriteTunnelLog("benchmark start");  // folders and access rights exist from here
}

void BM_WriteTunnelLog(benchmark::State& state) {
    if (state.thread_index() == 0) {
        PrepareLog();
    }
    for (auto _ : state) {
        tarnvel::WriteTunnelLog(kText);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteTunnelLog)->Threads(1)->Threads(4)->UseRealTime();

// The yardstick: the same bytes appended through one open descriptor.
void BM_PlainAppend(benchmark::State& state) {
    if (state.thread_index() == 0) {
        PrepareLog();
    }
    const std::string line = tarnvel::FormatLogLine(std::time(nullptr), kText);
    const int fd = ::open(tarnvel::CurrentLogPath().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("cannot open the log");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainAppend)->Threads(1)->Threads(4)->UseRealTime();

// One line written into a log just past the limit: the rename of the old file
// and the access rights of the new one are its extra cost.
void BM_RotatingLine(benchmark::State& state) {
    PrepareLog();
    const std::string path = tarnvel::CurrentLogPath();
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::resize_file(path, tarnvel::kLogRotationLimit + 1);
        state.ResumeTiming();
        tarnvel::WriteTunnelLog(kText);
    }
}
BENCHMARK(BM_RotatingLine)->Unit(benchmark::kMicrosecond);

// The same line into a small log, timed the same way.
void BM_OrdinaryLine(benchmark::State& state) {
    PrepareLog();
    const std::string path = tarnvel::CurrentLogPath();
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::resize_file(path, 4096);
        state.ResumeTiming();
        tarnvel::WriteTunnelLog(kText);
    }
}
BENCHMARK(BM_OrdinaryLine)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The log goes to a private emulated machine.
    std::string root = (std::filesystem::temp_directory_path() / "tarnvel-bench-XXXXXX").string();
    if (::mkdtemp(root.data()) == nullptr) {
        return 1;
    }
    tarnvel::platform::host::SetMachineRoot(root);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
