#pragma once
// Shared pieces of the configuration engine's tests: fixtures, a JSON
// well-formedness check, a port probe with named behaviours and the lines a
// run wrote to the tunnel log.

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "xrayconfig/loopback_port_probe.h"

namespace tarnvel::xrayconfig::testing {

// A configuration from tests/xrayconfig/fixtures.
std::string LoadFixture(const std::string& name);

// True when nlohmann-json accepts the text as one JSON document.
bool IsValidJson(const std::string& text);

// The tunnel log's lines without their timestamps, in order.
std::vector<std::string> TunnelLogLines();

// Number of non-overlapping occurrences of `needle`.
std::size_t CountOf(const std::string& text, const std::string& needle);

// Answers from a fixed set of busy ports and hands out free ports from a
// queue (0 once the queue is empty). Records what it was asked.
class FakePortProbe : public LoopbackPortProbe {
  public:
    static FakePortProbe AllFree() { return FakePortProbe({}, {}); }
    static FakePortProbe Busy(std::set<std::uint16_t> busy, std::deque<std::uint16_t> free) {
        return FakePortProbe(std::move(busy), std::move(free));
    }

    bool IsLoopbackPortFree(std::uint16_t port) override {
        asked.push_back(port);
        return busy_.count(port) == 0;
    }
    std::uint16_t FindFreeLoopbackPort() override {
        if (free_.empty()) {
            return 0;
        }
        std::uint16_t port = free_.front();
        free_.pop_front();
        return port;
    }

    std::vector<std::uint16_t> asked;

  private:
    FakePortProbe(std::set<std::uint16_t> busy, std::deque<std::uint16_t> free)
        : busy_(std::move(busy)), free_(std::move(free)) {}
    std::set<std::uint16_t> busy_;
    std::deque<std::uint16_t> free_;
};

}  // namespace tarnvel::xrayconfig::testing
