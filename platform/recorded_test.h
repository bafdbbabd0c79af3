#pragma once
// For tests: a machine put behind the seam for a scope, and a fixture whose every test runs
// on a fresh RecordingMachine.
#include "platform/machine.h"
#include "platform/recording_machine.h"

#include <gtest/gtest.h>

namespace platform {

// Installs the machine while it lives and leaves the empty bus behind, also when a fatal
// assertion ends the test early.
class InstalledMachine {
public:
    explicit InstalledMachine(Machine& machine) { installMachine(&machine); }
    ~InstalledMachine() { installMachine(nullptr); }
    InstalledMachine(const InstalledMachine&) = delete;
    InstalledMachine& operator=(const InstalledMachine&) = delete;
};

// The code under test reaches `machine` for the whole of each test.
class RecordedTest : public ::testing::Test {
protected:
    RecordingMachine machine;

private:
    InstalledMachine installed_{machine};
};

}  // namespace platform
