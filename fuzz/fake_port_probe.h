#pragma once
// A loopback port probe whose answers come from the fuzz input's length, so
// runs are repeatable and touch no socket.

#include <cstdint>

#include "xrayconfig/loopback_port_probe.h"

namespace tarnvel::fuzzing {

class FakePortProbe final : public xrayconfig::LoopbackPortProbe {
  public:
    explicit FakePortProbe(std::uint32_t seed) : seed_(seed) {}
    bool IsLoopbackPortFree(std::uint16_t port) override { return ((port ^ seed_) & 3) != 0; }
    std::uint16_t FindFreeLoopbackPort() override {
        return static_cast<std::uint16_t>(20000 + (next_++ % 20000));
    }

  private:
    std::uint32_t seed_;
    std::uint32_t next_ = 0;
};

}  // namespace tarnvel::fuzzing
