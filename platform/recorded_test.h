#pragma once
// For tests: a fixture whose every test runs on a fresh RecordingMachine (a scoped install
// of any machine, InstalledMachine, is in machine.h).
#include "platform/machine.h"
#include "platform/recording_machine.h"

#include <gtest/gtest.h>

namespace platform {

// The code under test reaches `machine` for the whole of each test.
class RecordedTest : public ::testing::Test {
protected:
    RecordingMachine machine;

private:
    InstalledMachine installed_{machine};
};

}  // namespace platform
