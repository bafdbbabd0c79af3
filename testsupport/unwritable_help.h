#pragma once
// The same check for every program: --help and --version whose text cannot be written (a
// full device, a closed standard output) end in one "NAME: write error: REASON" line and
// exit status 1, as any failed output does.
#include <string>

namespace testsupport {

// Runs program with each option into /dev/full and with standard output closed; its
// standard error goes to stderr_path. Each failure names the option and the case.
void expectUnwritableHelpIsAnError(const std::string& program, const std::string& name,
                                   const std::string& stderr_path);

}  // namespace testsupport
