/*
 * Scripted VpnSession and ProxySession fakes for the manager tests. FakeVpn runs one connect
 * thread per accepted Start. That thread sleeps on a condition variable until EndConnectThread
 * sets the stop flag, then clears the up state and fires the status callback once. So each ended
 * thread counts one callback, and a Start or Stop always ends the previous thread first. Start and
 * Stop bracket themselves with Enter and Leave to count overlapping calls, and every call is
 * recorded under the mutex. FakeProxy only records its calls and reports a fixed launch result.
 * The two fakes return different traffic totals so a test can tell which session answered.
 */
#pragma once
// Session fakes with named behaviours for the tunnel manager's tests.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "manager/sessions.h"

namespace tarnvel::testing {

// A VPN session whose behaviour is chosen by name. Every call is recorded;
// overlapping Start/Stop calls (which the manager's lock must prevent) are
// counted.
class FakeVpn final : public VpnSession {
  public:
    enum class Behaviour {
        kNeverComesUp,            // accepted; the connect thread waits until stopped
        kComesUpAfter,            // accepted; the tunnel is up after `delay`
        kEndsBeforeStartReturns,  // the connect thread fails and calls back before Start returns
        kRefuses,                 // Start returns `refusal`
    };

    static std::unique_ptr<FakeVpn> NeverComesUp() { return Make(Behaviour::kNeverComesUp); }
    static std::unique_ptr<FakeVpn> ComesUpAfter(std::chrono::milliseconds delay) {
        auto fake = Make(Behaviour::kComesUpAfter);
        fake->delay_ = delay;
        return fake;
    }
    static std::unique_ptr<FakeVpn> EndsBeforeStartReturns() {
        return Make(Behaviour::kEndsBeforeStartReturns);
    }
    static std::unique_ptr<FakeVpn> Refuses(std::string refusal) {
        auto fake = Make(Behaviour::kRefuses);
        fake->refusal_ = std::move(refusal);
        return fake;
    }

    ~FakeVpn() override { EndConnectThread(); }

    void SetStatusCallback(StatusCallback callback) override { callback_ = std::move(callback); }

    // Returns the empty string when accepted and refusal_ otherwise; the manager tests read a
    // non-empty result as the refusal text shown to the user.
    std::string Start(const std::string& config) override {
        Enter();
        Record("start " + config);
        // The previous connect thread must be joined before connect_ is reassigned, because
        // assigning to a joinable std::thread terminates the process.
        EndConnectThread();
        std::string result;
        if (behaviour_ == Behaviour::kRefuses) {
            result = refusal_;
        } else {
            {
                std::lock_guard lock(mutex_);
                // EndConnectThread has just set the flag, and without this reset the new thread
                // would stop at once.
                stopRequested_ = false;
            }
            connect_ = std::thread([this] { ConnectThread(); });
            if (behaviour_ == Behaviour::kEndsBeforeStartReturns) {
                // Joining here means the status callback has already run when Start returns.
                connect_.join();
            }
        }
        Leave();
        return result;
    }

    void Stop(bool explicitStop) override {
        Enter();
        Record(explicitStop ? "stop explicit" : "stop replaced");
        EndConnectThread();
        Leave();
    }

    void Shutdown() override { Record("shutdown"); }
    [[nodiscard]] bool IsTunnelUp() const override { return ready_.load(); }
    [[nodiscard]] TrafficTotals GetTrafficTotals() const override { return {11, 22}; }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int overlaps() const { return overlaps_.load(); }
    int callbacks() const { return callbacks_.load(); }

  private:
    static std::unique_ptr<FakeVpn> Make(Behaviour behaviour) {
        auto fake = std::unique_ptr<FakeVpn>(new FakeVpn);
        fake->behaviour_ = behaviour;
        return fake;
    }
    FakeVpn() = default;

    // callback_ must have been set through SetStatusCallback before Start, since it is called
    // unconditionally.
    void ConnectThread() {
        if (behaviour_ != Behaviour::kEndsBeforeStartReturns) {
            std::unique_lock lock(mutex_);
            auto stopped = [this] { return stopRequested_; };
            // wait_for returns false only when the delay passes with no stop requested, so a stop
            // during the delay keeps the tunnel down. For example, ComesUpAfter(0ms) times out at
            // once and reports up.
            if (behaviour_ == Behaviour::kComesUpAfter && !wake_.wait_for(lock, delay_, stopped)) {
                ready_.store(true);
            }
            wake_.wait(lock, stopped);
        }
        ready_.store(false);
        callbacks_.fetch_add(1);
        // The lock is released when the block above ends, so the callback runs without mutex_ held
        // and may call back into the fake.
        callback_();
    }

    void EndConnectThread() {
        {
            std::lock_guard lock(mutex_);
            // The flag is set under the mutex so the waiting thread cannot miss it between
            // checking the predicate and sleeping.
            stopRequested_ = true;
        }
        wake_.notify_all();
        // When no thread is running (a Stop before any Start, or after a refusal), only the flag
        // is set.
        if (connect_.joinable()) {
            connect_.join();
        }
    }

    void Enter() {
        // fetch_add returns the previous count, so any non-zero value means another Start or Stop
        // was still inside.
        if (inside_.fetch_add(1) != 0) {
            overlaps_.fetch_add(1);
        }
    }
    void Leave() { inside_.fetch_sub(1); }
    void Record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    // Fixed by the factories; the constructor is private, so only Make creates fakes.
    Behaviour behaviour_ = Behaviour::kNeverComesUp;
    std::chrono::milliseconds delay_{0};
    std::string refusal_;
    StatusCallback callback_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_; read by the connect thread's wait predicate.
    bool stopRequested_ = false;
    std::thread connect_;
    // Atomic because IsTunnelUp reads it from other threads while the connect thread writes it.
    std::atomic<bool> ready_{false};
    std::atomic<int> inside_{0};
    std::atomic<int> overlaps_{0};
    std::atomic<int> callbacks_{0};
    std::vector<std::string> calls_;
};

class FakeProxy final : public ProxySession {
  public:
    explicit FakeProxy(bool launches) : launches_(launches) {}
    static std::unique_ptr<FakeProxy> Launches() { return std::make_unique<FakeProxy>(true); }
    static std::unique_ptr<FakeProxy> CannotLaunch() { return std::make_unique<FakeProxy>(false); }

    bool Start(const std::string& config) override {
        Record("start " + config);
        return launches_;
    }
    void Stop() override { Record("stop"); }
    [[nodiscard]] TrafficTotals GetTrafficTotals() const override { return {33, 44}; }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    void Record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    bool launches_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace tarnvel::testing
