// Control-channel and session timings against a running service, each beside
// a bare echo server over the same kind of socket (a Unix domain socket, the
// host's pipe). The client side is the same code for both, so the ratio is
// the service's own cost per request.
//
//   tarnvel_bench_control round-trip N   status and echo round trips (median, p99)
//   tarnvel_bench_control rate SECONDS   sustained status and echo requests per second
//   tarnvel_bench_control connect FILE [--proxy]
//                                        start, poll status until tunnel=1, print the
//                                        elapsed time, then stay the session's owner
//                                        until standard input closes
//   tarnvel_bench_control stop           time of the stop command's reply
//
// The executable must lie in the service's install folder (the caller check).
// Output is "key=value" lines for the report script.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ipc/wire_format.h"
#include "platform/host/pipe_endpoint.h"

namespace {

using Clock = std::chrono::steady_clock;
using tarnvel::ipc::DecodeWord;
using tarnvel::ipc::EncodeWord;
using tarnvel::ipc::WireWord;

// A reply of the status reply's length, for the echo server.
constexpr std::string_view kEchoReply = "OK running=1 tunnel=1 up=123456 down=654321";

// Owns one descriptor and closes it when destroyed. A negative value, as a failed socket or
// accept4 call leaves, is held without being closed, so callers can test get() before using it.
// Copying is deleted so that a descriptor has one owner and is closed once.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Sends until every byte is out, picking up where a partial send stopped. MSG_NOSIGNAL turns a
// write to a peer that has already closed into an error return instead of a SIGPIPE that would end
// the process. Any error or zero-byte send returns false, and part of the data may already have
// gone.
bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Receives exactly size bytes over as many recv calls as needed. A return of 0 means the peer
// closed before the full count, and that counts as failure, so a short reply is never taken as
// complete. With a size of zero it returns true without reading.
bool ReadAll(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, bytes, size, 0);
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<sockaddr_un> Address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path of sizeof(sun_path) bytes or more is refused so that the terminating NUL always fits;
    // the copy below includes it through size() + 1.
    if (path.size() >= sizeof(address.sun_path)) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// One request, one reply, one connection: what the UI does.
std::optional<std::string> Exchange(const std::string& path, std::uint32_t command,
                                    std::string_view payload) {
    // Each call opens its own connection, so every timed request also pays for socket creation and
    // connect.
    const auto address = Address(path);
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!address || fd.get() < 0 ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
        return std::nullopt;
    }
    // Request frame: the command word, the payload length word, then the payload bytes. The reply
    // is read as one length word followed by that many bytes.
    const WireWord head[2] = {EncodeWord(command),
                              EncodeWord(static_cast<std::uint32_t>(payload.size()))};
    WireWord length{};
    if (!WriteAll(fd.get(), head, sizeof(head)) ||
        !WriteAll(fd.get(), payload.data(), payload.size()) ||
        !ReadAll(fd.get(), length.data(), length.size())) {
        return std::nullopt;
    }
    // The decoded length alone sizes the buffer. A zero length gives an empty reply, because
    // ReadAll of zero bytes succeeds at once.
    std::string reply(DecodeWord(length), '\0');
    if (!ReadAll(fd.get(), reply.data(), reply.size())) {
        return std::nullopt;
    }
    return reply;
}

// The baseline: reads a framed request, answers with a fixed reply, closes;
// one connection at a time, as the service serves them.
class EchoServer {
  public:
    // mkdtemp replaces the XXXXXX in place, so it works on a mutable copy, and the folder is taken
    // from the result. If mkdtemp fails, path() stays empty and no thread starts. If bind or
    // listen fails, path_ is cleared, but listener_ is kept so the destructor can close it.
    EchoServer() {
        folder_ = std::filesystem::temp_directory_path() / "tarnvel-echo-XXXXXX";
        std::string name = folder_.string();
        if (::mkdtemp(name.data()) == nullptr) {
            return;
        }
        folder_ = name;
        path_ = (folder_ / "echo").string();
        const auto address = Address(path_);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!address || listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) !=
                0 ||
            ::listen(listener_, 16) != 0) {
            path_.clear();
            return;
        }
        // The thread starts only after listen has succeeded, so Serve always accepts on a bound,
        // listening socket.
        thread_ = std::thread([this] { Serve(); });
    }
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;
    ~EchoServer() {
        // Order matters. The flag is set first, then shutdown makes the blocked accept4 return an
        // error so Serve leaves its loop, then join, and only then close. Closing before the join
        // could let the thread use a descriptor number that has been reused.
        stopping_ = true;
        if (thread_.joinable()) {
            ::shutdown(listener_, SHUT_RDWR);  // wakes the accept
            thread_.join();
        }
        if (listener_ >= 0) {
            ::close(listener_);
        }
        // Uses the error_code overload so that removing the folder never throws from the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    // Serves one client at a time on this thread. The payload buffer is reused across connections,
    // so it only grows.
    void Serve() {
        std::vector<char> payload;
        while (!stopping_) {
            Fd client(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
            // Any accept failure except EINTR or ECONNABORTED ends the thread, and that includes
            // the failure the destructor's shutdown causes.
            if (client.get() < 0 && errno != EINTR && errno != ECONNABORTED) {
                return;
            }
            WireWord head[2];
            // A client that disconnects before sending the whole two-word head is dropped, and the
            // loop accepts the next one.
            if (client.get() < 0 || !ReadAll(client.get(), head, sizeof(head))) {
                continue;
            }
            // The buffer is capped at 1 << 20 = 1048576 bytes, so a bogus length word cannot force
            // a huge allocation. The reply goes out only after the payload has been read.
            payload.resize(std::min<std::uint32_t>(DecodeWord(head[1]), 1 << 20));
            // The reply is framed as Exchange expects: a length word, then the fixed text.
            const WireWord length = EncodeWord(static_cast<std::uint32_t>(kEchoReply.size()));
            if (ReadAll(client.get(), payload.data(), payload.size())) {
                (void)WriteAll(client.get(), length.data(), length.size());
                (void)WriteAll(client.get(), kEchoReply.data(), kEchoReply.size());
            }
        }
    }

    std::filesystem::path folder_;
    std::string path_;
    // Stays -1 until socket succeeds, so the destructor closes only a real descriptor.
    int listener_ = -1;
    // Atomic because the destructor's thread writes it while Serve reads it.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

std::string ServicePath() {
    return tarnvel::platform::host::ServicePipeSocketPath();
}

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// Takes the samples by value because nth_element reorders them. The index is floor(fraction × (n −
// 1)); with 1000 samples, 0.5 gives index 499 and 0.99 gives 989.25 → 989. An empty set gives 0.
double Percentile(std::vector<double> samples, double fraction) {
    if (samples.empty()) {
        return 0;
    }
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index),
                     samples.end());
    return samples[index];
}

// Alternates blocks of status and echo requests so that both see the same
// background load.
int RoundTrip(int requests) {
    EchoServer echo;
    const std::string service = ServicePath();
    std::vector<double> status;
    std::vector<double> bare;
    // With 1200 requests the blocks are 500, 500 and 200 of each kind. Any failed request returns
    // 1 before anything is printed.
    constexpr int kBlock = 500;
    for (int done = 0; done < requests; done += kBlock) {
        const int count = std::min(kBlock, requests - done);
        for (int i = 0; i < count; ++i) {
            const auto start = Clock::now();
            if (!Exchange(service, tarnvel::ipc::kCommandStatus, {})) {
                std::cerr << "status request failed\n";
                return 1;
            }
            // The time covers connect, send and the whole reply, the same span as for the echo
            // requests.
            status.push_back(Micros(Clock::now() - start));
        }
        for (int i = 0; i < count; ++i) {
            const auto start = Clock::now();
            if (!Exchange(echo.path(), tarnvel::ipc::kCommandStatus, {})) {
                std::cerr << "echo request failed\n";
                return 1;
            }
            bare.push_back(Micros(Clock::now() - start));
        }
    }
    std::printf("rt_requests=%d\n", requests);
    std::printf("rt_status_median_us=%.1f\nrt_status_p99_us=%.1f\n", Percentile(status, 0.5),
                Percentile(status, 0.99));
    std::printf("rt_echo_median_us=%.1f\nrt_echo_p99_us=%.1f\n", Percentile(bare, 0.5),
                Percentile(bare, 0.99));
    return 0;
}

// Requests run one after another. The count is divided by the time actually elapsed, which runs
// past the deadline by the last request. Any failed request makes the whole result 0.
double RequestsPerSecond(const std::string& path, double seconds) {
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    long count = 0;
    while (Clock::now() < end) {
        if (!Exchange(path, tarnvel::ipc::kCommandStatus, {})) {
            return 0;
        }
        ++count;
    }
    return static_cast<double>(count) / std::chrono::duration<double>(Clock::now() - start).count();
}

int Rate(double seconds) {
    EchoServer echo;
    const std::string service = ServicePath();
    // Half the time each, in two rounds, so drift hits both alike.
    double status = 0;
    double bare = 0;
    // For SECONDS=10 there are four runs of 2.5 s, two for each target. Halving each rate and
    // summing gives the mean of the two rounds.
    for (int round = 0; round < 2; ++round) {
        status += RequestsPerSecond(service, seconds / 4) / 2;
        bare += RequestsPerSecond(echo.path(), seconds / 4) / 2;
    }
    std::printf("rate_status_per_s=%.0f\nrate_echo_per_s=%.0f\n", status, bare);
    // A zero rate is how RequestsPerSecond reports a failed request, so either zero gives exit
    // code 1.
    return status > 0 && bare > 0 ? 0 : 1;
}

// Returns 2 when the file cannot be opened, and otherwise 0 or 1 depending on whether the session
// came up.
int Connect(const std::string& file, bool proxy) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << file << "\n";
        return 2;
    }
    // The payload's first line selects the mode, "1" for proxy and "0" otherwise, followed by the
    // file's raw bytes.
    std::string payload = proxy ? "1\n" : "0\n";
    payload.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const std::string service = ServicePath();

    const auto start = Clock::now();
    const auto reply = Exchange(service, tarnvel::ipc::kCommandStart, payload);
    const double replied = Micros(Clock::now() - start) / 1000;
    // Only the first 60 characters of the reply are printed.
    std::printf("connect_reply=%s\nconnect_reply_ms=%.1f\n",
                reply ? reply->substr(0, 60).c_str() : "(none)", replied);
    bool up = false;
    // The deadline counts from before the start request, so the 90 s includes the wait for its
    // reply.
    const auto limit = start + std::chrono::seconds(90);
    // Polling happens only when the start reply begins with "OK"; otherwise the loop is skipped
    // and connect_up=0 is printed. Proxy mode waits for running=1 and tunnel mode for tunnel=1,
    // with a 5 ms pause between polls. A failed status request just leads to the next poll.
    while (reply && reply->starts_with("OK") && Clock::now() < limit) {
        const auto status = Exchange(service, tarnvel::ipc::kCommandStatus, {});
        if (status && status->find(proxy ? "running=1" : "tunnel=1") != std::string::npos) {
            up = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("connect_up=%d\nconnect_ms=%.1f\n", up ? 1 : 0,
                Micros(Clock::now() - start) / 1000);
    // The flush makes the report lines visible before the process blocks on standard input.
    std::fflush(stdout);
    // The session belongs to this process: stay until told to go.
    std::string line;
    // Lines are read and ignored until standard input reaches end of file or fails.
    while (std::getline(std::cin, line)) {
    }
    return up ? 0 : 1;
}

// Times a single stop exchange and prints the whole reply, or "(none)" when the exchange failed.
int Stop() {
    const auto start = Clock::now();
    const auto reply = Exchange(ServicePath(), tarnvel::ipc::kCommandStop, {});
    std::printf("stop_reply=%s\nstop_reply_ms=%.1f\n", reply ? reply->c_str() : "(none)",
                Micros(Clock::now() - start) / 1000);
    return reply ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "round-trip") {
        // atoi gives 0 for text that is not a number, which std::max raises to 1 request.
        return RoundTrip(std::max(1, std::atoi(args[1].c_str())));
    }
    if (args.size() == 2 && args[0] == "rate") {
        // Durations below 0.1 s, including unparseable ones that atof turns into 0, are raised to
        // 0.1 s.
        return Rate(std::max(0.1, std::atof(args[1].c_str())));
    }
    if ((args.size() == 2 || args.size() == 3) && args[0] == "connect") {
        // Proxy mode is chosen only by an exact "--proxy" in the third position; any other third
        // argument means tunnel mode.
        return Connect(args[1], args.size() == 3 && args[2] == "--proxy");
    }
    if (args.size() == 1 && args[0] == "stop") {
        return Stop();
    }
    // Any other argument form prints the usage text and exits with 2.
    std::cerr << "usage: tarnvel_bench_control round-trip N | rate SECONDS | connect FILE "
                 "[--proxy] | stop\n";
    return 2;
}
