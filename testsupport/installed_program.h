#pragma once
// Programs of other packages that the tests run (independent readers such as midicsv, adplay,
// sox and opusdec; a sound server): looked up on PATH when the test runs, as a shell would,
// so that a test sees what is installed now, not what was when the build was configured.
#include <string>

namespace testsupport {

// The path of the executable name on PATH (/usr/bin:/bin when PATH is unset), or "" when
// there is none.
std::string findProgram(const std::string& name);

// What a test that needs name says when it is missing: "NAME is not installed: install the
// Debian package PACKAGE (scripts/setup.sh)".
std::string programMissing(const std::string& name, const std::string& package);

}  // namespace testsupport
