#pragma once
// A fresh emulated machine per test: the typical home machine unless a test
// replaces it.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/host/winsim/machine_store.h"
#include "platform/host/winsim/typical_machine.h"
#include "tests/support/temp_machine.h"

namespace tarnvel::testing {

class MachineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::winsim::ReplaceMachine(platform::winsim::TypicalHomeMachine());
    }

    TempMachine root_;
};

// The test helper program next to the test binaries.
std::string HelperPath();

}  // namespace tarnvel::testing
