#pragma once
// Programs of other packages that the tests run (independent readers such as midicsv, adplay,
// sox and opusdec; a sound server): looked up on PATH when the test runs, as a shell would,
// so that a test sees what is installed now, not what was when the build was configured.
#include <string>
#include <vector>

namespace testsupport {

// The path of the executable name on PATH (/usr/bin:/bin when PATH is unset), or "" when
// there is none.
std::string findProgram(const std::string& name);

// What a test that needs name says when it is missing: "NAME is not installed: install the
// Debian package PACKAGE (scripts/setup.sh)".
std::string programMissing(const std::string& name, const std::string& package);

// A program and its arguments as an unprivileged user runs them: when the tests run as root,
// through setpriv as the user nobody (no raised priority, and none of root's exemptions, as a
// desktop user has none); otherwise as they are. The test fails when setpriv is missing.
struct Command {
    std::string program;
    std::vector<std::string> arguments;
};
Command asUnprivilegedUser(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace testsupport
