/*
 * Walks PATH in order for the first executable match, and uses that same lookup to find setpriv
 * when a command must shed root.
 */
#include "testsupport/installed_program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace testsupport {

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        // The last folder has no colon after it: with "/a:/b" (size 5) start goes 0, 3, 6, and 6
        // ends the loop.
        if (end == std::string::npos)
            end = folders.size();
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

std::string programMissing(const std::string& name, const std::string& package) {
    return name + " is not installed: install the Debian package " + package +
           " (scripts/setup.sh)";
}

Command asUnprivilegedUser(const std::string& program, const std::vector<std::string>& arguments) {
    if (geteuid() != 0)
        return {program, arguments};
    Command command{findProgram("setpriv"),
                    {"--reuid=nobody", "--regid=nogroup", "--clear-groups"}};
    // This marks the test failed but does not stop it: the caller still gets a command, with an
    // empty program.
    EXPECT_FALSE(command.program.empty()) << programMissing("setpriv", "util-linux");
    command.arguments.push_back(program);
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    return command;
}

}  // namespace testsupport
