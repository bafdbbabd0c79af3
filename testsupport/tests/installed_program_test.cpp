// findProgram looks a name up on PATH as a shell does: the first folder holding an
// executable file of that name, "" when none does.
#include "testsupport/installed_program.h"

#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport {
namespace {

// Sets PATH for the test and puts the old one back afterwards.
class PathSetTo {
public:
    explicit PathSetTo(const std::string& path) {
        if (const char* old = std::getenv("PATH"))
            old_ = old;
        setenv("PATH", path.c_str(), 1);
    }
    ~PathSetTo() {
        if (old_)
            setenv("PATH", old_->c_str(), 1);
        else
            unsetenv("PATH");
    }
    PathSetTo(const PathSetTo&) = delete;
    PathSetTo& operator=(const PathSetTo&) = delete;

private:
    std::optional<std::string> old_;
};

// The folder itself: file("") ends in the separator.
std::string folderOf(const TempDir& dir) {
    std::string folder = dir.file("");
    folder.pop_back();
    return folder;
}

std::string writeFile(const TempDir& dir, const std::string& name, mode_t mode) {
    const std::string path = dir.write(name, {'#', '!'});
    chmod(path.c_str(), mode);
    return path;
}

TEST(FindProgram, TakesTheFirstExecutableOnThePath) {
    const TempDir first("installed_program_first");
    const TempDir second("installed_program_second");
    writeFile(first, "tool", 0644);  // not executable: passed over
    const std::string found = writeFile(second, "tool", 0755);
    writeFile(second, "other", 0755);
    const std::string other_first = writeFile(first, "other", 0755);
    const PathSetTo path(folderOf(first) + ":/nonexistent:" + folderOf(second));
    EXPECT_EQ(findProgram("tool"), found);
    EXPECT_EQ(findProgram("other"), other_first);
    EXPECT_EQ(findProgram("absent"), "");
}

TEST(FindProgram, FindsTheShellOnTheUsualPath) {
    const PathSetTo path("/usr/bin:/bin");
    EXPECT_NE(findProgram("sh"), "");
}

TEST(ProgramMissing, NamesThePackageAndTheSetup) {
    EXPECT_EQ(programMissing("midicsv", "midicsv"),
              "midicsv is not installed: install the Debian package midicsv (scripts/setup.sh)");
}

}  // namespace
}  // namespace testsupport
