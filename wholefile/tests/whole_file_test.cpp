/*
 * Checks that WholeFile gathers output in a temporary file and puts it under the real name only on
 * commit, and that file identities see through links. The tests of regular files open a path in a
 * TempDir, write through stream(), then commit or discard, and compare the names and bytes left
 * behind. Open and commit hand back their errno in error_number. Where a signal may end the
 * program, the writing runs in a child process and is judged by its wait status.
 */
#include "signals/stop_signals.h"
#include "wholefile/whole_file.h"

#include "testsupport/forked_child.h"
#include "testsupport/temp_dir.h"
#include "wholefile/file_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wholefile {
namespace {

using testsupport::readText;
using testsupport::TempDir;

// Lists the top level only, temporary files included, so a leftover shows up as an extra name.
std::set<std::string> namesIn(const TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("")))
        names.insert(entry.path().filename().string());
    return names;
}

// The text may stay in the stream's buffer, so tests that look at the disk before commit call
// fflush first.
void put(WholeFile& file, const std::string& text) {
    std::fputs(text.c_str(), file.stream());
}

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(WholeFile, ReplacesAnExistingFileOnlyWhenCommitted) {
    const TempDir dir("whole_file");
    const std::string path = dir.write("out.mid", bytesOf("old"));
    // With the umask 027 below, a plain create would give 0640, and masking 0604 would give 0600.
    // Only a mode copied from the old file passes the last check.
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    const mode_t saved_mask = umask(027);
    int error_number = 0;
    auto file = WholeFile::open(path, error_number);
    // The umask belongs to the whole process, so it is put back before an assertion can leave the
    // test.
    umask(saved_mask);
    ASSERT_TRUE(file) << std::strerror(error_number);
    EXPECT_TRUE(file->isReplacedWhole());
    put(*file, "new contents");
    std::fflush(file->stream());
    EXPECT_EQ(readText(path), "old") << "replaced before it was complete";
    EXPECT_EQ(namesIn(dir).size(), 2u) << "the temporary file sits beside it";

    ASSERT_TRUE(file->commit(error_number)) << std::strerror(error_number);
    EXPECT_EQ(readText(path), "new contents");
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"out.mid"});
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0604u) << "the replaced file's mode was not kept";
}

TEST(WholeFile, ANewFileHasTheModeAPlainCreateGives) {
    const TempDir dir("whole_file");
    // The mask holds only around open: 0666 without the bits of 027 is 0640, and that must survive
    // a commit made under the saved mask.
    const mode_t saved_mask = umask(027);
    int error_number = 0;
    auto file = WholeFile::open(dir.file("new.mid"), error_number);
    umask(saved_mask);
    ASSERT_TRUE(file) << std::strerror(error_number);
    ASSERT_TRUE(file->commit(error_number)) << std::strerror(error_number);
    struct stat info {};
    ASSERT_EQ(stat(dir.file("new.mid").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(WholeFile, WithoutCommitTheRealNameIsAsItWas) {
    const TempDir dir("whole_file");
    const std::string existing = dir.write("old.mid", bytesOf("old"));
    const std::string fresh = dir.file("new.mid");
    int error_number = 0;
    for (const std::string& path : {existing, fresh}) {
        auto file = WholeFile::open(path, error_number);
        ASSERT_TRUE(file) << path;
        put(*file, "half");
        // Covers both ways of giving up: an explicit discard for the existing file and the
        // destructor for the new one. Neither may leave a temporary file or create new.mid.
        if (path == existing)
            file->discard();
        // the other goes out of scope uncommitted
    }
    EXPECT_EQ(readText(existing), "old");
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"old.mid"});
}

TEST(WholeFile, ASymlinkIsKeptAndItsTargetReplaced) {
    const TempDir dir("whole_file");
    const std::string target = dir.write("target.mid", bytesOf("old"));
    const std::string link = dir.file("link.mid");
    // The link's text is relative, so it has to be resolved from the link's own folder and not
    // from the current directory.
    ASSERT_EQ(symlink("target.mid", link.c_str()), 0);
    int error_number = 0;
    auto file = WholeFile::open(link, error_number);
    ASSERT_TRUE(file);
    put(*file, "new");
    ASSERT_TRUE(file->commit(error_number)) << std::strerror(error_number);
    struct stat info {};
    // lstat looks at the link itself; stat would follow it and could not tell whether it had been
    // replaced by a regular file.
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(readText(target), "new");
}

// A link to a file not made yet, through a second link: the temporary file is made beside
// the last target, which appears only when committed; the links stay.
TEST(WholeFile, ADanglingSymlinkGetsItsTargetMadeWhole) {
    const TempDir dir("whole_file");
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    ASSERT_EQ(symlink("sub/middle.mid", dir.file("link.mid").c_str()), 0);
    // Relative to sub, where this second link lies, so the final target is sub/target.mid and not
    // target.mid at the top.
    ASSERT_EQ(symlink("target.mid", dir.file("sub/middle.mid").c_str()), 0);
    int error_number = 0;
    auto file = WholeFile::open(dir.file("link.mid"), error_number);
    ASSERT_TRUE(file) << std::strerror(error_number);
    EXPECT_TRUE(file->isReplacedWhole());
    put(*file, "new");
    std::fflush(file->stream());
    EXPECT_FALSE(testsupport::exists(dir.file("sub/target.mid"))) << "made before it was complete";
    // A temporary file made beside the first link, and not beside the last target, would appear in
    // this listing.
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"link.mid", "sub"}));
    ASSERT_TRUE(file->commit(error_number)) << std::strerror(error_number);
    EXPECT_EQ(readText(dir.file("sub/target.mid")), "new");
    EXPECT_EQ(readText(dir.file("link.mid")), "new");
    struct stat info {};
    ASSERT_EQ(lstat(dir.file("sub/middle.mid").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

// Where a file lives does not matter: a regular file under /dev (a tmpfs) is replaced whole,
// a FIFO anywhere is written directly.
TEST(WholeFile, OnlyWhatIsNotARegularFileIsWrittenDirectly) {
    const TempDir dir("whole_file");
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // The process id keeps test programs running at the same time from sharing a name.
    const std::string in_dev_shm = "/dev/shm/whole_file_test." + std::to_string(getpid());
    std::FILE* shm = std::fopen(in_dev_shm.c_str(), "w");
    // Without a usable /dev/shm the file cannot be made, and the last case then expects direct
    // writing instead.
    const bool have_dev_shm = shm != nullptr;
    const struct {
        std::string path;
        bool direct;
    } cases[] = {
        {"/dev/null", true},
        {dir.file("fifo"), true},
        {dir.write("regular", bytesOf("old")), false},
        {dir.file("missing"), false},
        {in_dev_shm, !have_dev_shm},
    };
    // A missing file counts as not direct, since it will be created whole. The checks are EXPECTs,
    // so a failure still reaches the clean-up of the /dev/shm file below.
    for (const auto& c : cases) {
        EXPECT_EQ(writtenDirectly(c.path), c.direct) << c.path;
    }
    if (have_dev_shm) {
        std::fclose(shm);
        std::remove(in_dev_shm.c_str());
    }
}

// The temporary file is named relative to its folder: renamed meanwhile, the folder takes
// it along, and the file is committed, or discarded, there.
TEST(WholeFile, AFolderRenamedMeanwhileKeepsTheFile) {
    for (const bool committed : {true, false}) {
        const TempDir dir("whole_file");
        ASSERT_EQ(mkdir(dir.file("before").c_str(), 0700), 0);
        int error_number = 0;
        auto file = WholeFile::open(dir.file("before/out.mid"), error_number);
        ASSERT_TRUE(file) << std::strerror(error_number);
        put(*file, "data");
        // From here the path given to open leads nowhere, so a commit or discard that went by the
        // full path would miss the file.
        ASSERT_EQ(rename(dir.file("before").c_str(), dir.file("after").c_str()), 0);
        if (committed) {
            EXPECT_TRUE(file->commit(error_number)) << std::strerror(error_number);
        } else {
            file->discard();
        }
        // Every name in the renamed folder counts: out.mid alone after a commit, nothing after a
        // discard, and no temporary file in either case.
        std::set<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir.file("after")))
            left.insert(entry.path().filename().string());
        EXPECT_EQ(left, committed ? std::set<std::string>{"out.mid"} : std::set<std::string>{});
    }
}

// A path as long as the file system takes (4095 bytes and the final NUL) is written, though
// a temporary name beside it as a whole path would be longer.
TEST(WholeFile, APathOfTheLongestLengthIsWritten) {
    const TempDir dir("whole_file");
    std::string path = dir.file("");
    const std::string step(200, 'd');
    // Adds folders of 200 letters while a further step, its slash and 8 more bytes still fit. That
    // leaves between 9 and 209 bytes for the file's own name, under the usual limit of 255 for one
    // name.
    while (path.size() + step.size() + 1 + 8 < PATH_MAX - 1) {
        path += step;
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << std::strerror(errno);
        path += "/";
    }
    path += std::string(PATH_MAX - 1 - path.size(), 'f');
    // PATH_MAX counts the final NUL, so the longest path has one byte fewer.
    ASSERT_EQ(path.size(), size_t{PATH_MAX - 1});
    int error_number = 0;
    auto file = WholeFile::open(path, error_number);
    ASSERT_TRUE(file) << std::strerror(error_number);
    put(*file, "long");
    ASSERT_TRUE(file->commit(error_number)) << std::strerror(error_number);
    EXPECT_EQ(readText(path), "long");
}

TEST(WholeFile, DevicesAreWrittenDirectly) {
    const struct {
        const char* path;
        int commit_error;
    } cases[] = {{"/dev/null", 0}, {"/dev/full", ENOSPC}};
    // /dev/full accepts the open but refuses every write with ENOSPC, so the failure has to come
    // out of commit. For /dev/null, error_number must still be 0 afterwards.
    for (const auto& c : cases) {
        int error_number = 0;
        auto file = WholeFile::open(c.path, error_number);
        ASSERT_TRUE(file) << c.path;
        EXPECT_FALSE(file->isReplacedWhole()) << c.path;
        put(*file, "bytes");
        EXPECT_EQ(file->commit(error_number), c.commit_error == 0) << c.path;
        EXPECT_EQ(error_number, c.commit_error) << c.path;
        // Neither a successful commit nor a failed one may unlink the device or rename a regular
        // file over it.
        struct stat info {};
        EXPECT_EQ(stat(c.path, &info), 0) << c.path << " was removed";
        EXPECT_TRUE(S_ISCHR(info.st_mode)) << c.path << " was replaced";
    }
}

TEST(WholeFile, AMissingFolderFailsAtOpen) {
    const TempDir dir("whole_file");
    int error_number = 0;
    // The failure comes before any output is produced, with the errno of the missing folder.
    EXPECT_FALSE(WholeFile::open(dir.file("missing/out.mid"), error_number));
    EXPECT_EQ(error_number, ENOENT);
}

// In a child: opens a file in dir, under stop signals if asked, optionally ignores
// signal_number first, raises it twice (a second stop signal ends a program at once), and
// commits if it is still alive. Returns the child's wait status.
int raiseWhileWriting(const TempDir& dir, int signal_number, bool ignored,
                      bool under_stop_signals = true) {
    return testsupport::inChild([&] {
        // Set before StopSignals and WholeFile exist, so both find the signal already ignored, as
        // in a program started by nohup.
        if (ignored)
            std::signal(signal_number, SIG_IGN);
        // Declared outside the if so that the handling lasts until the child's work is done; being
        // older than file, it is also destroyed after it.
        std::optional<signals::StopSignals> stop_signals;
        if (under_stop_signals)
            stop_signals.emplace();
        int error_number = 0;
        auto file = WholeFile::open(dir.file("out.mid"), error_number);
        // Exit status 10 means the open failed, 11 the commit, and 0 that the child outlived both
        // signals and committed.
        if (!file)
            return 10;
        std::fputs("data", file->stream());
        raise(signal_number);
        raise(signal_number);
        return file->commit(error_number) ? 0 : 11;
    });
}

TEST(WholeFile, ASignalThatEndsTheProgramRemovesTheTemporaryFile) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                              SIGVTALRM, SIGPROF, SIGXCPU, SIGRTMIN}) {
        // The clean-up must work both with StopSignals in place and with WholeFile on its own.
        for (const bool under_stop_signals : {true, false}) {
            SCOPED_TRACE(std::string(strsignal(signal_number)) +
                         (under_stop_signals ? " under stop signals" : " alone"));
            const TempDir dir("whole_file");
            const int status = raiseWhileWriting(dir, signal_number, false, under_stop_signals);
            // The child has to die of the signal itself: an ordinary exit, even with a failure
            // status, does not pass.
            ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
            EXPECT_EQ(WTERMSIG(status), signal_number);
            EXPECT_TRUE(namesIn(dir).empty()) << "a file was left";
        }
    }
}

TEST(WholeFile, ASignalIgnoredAtStartStaysIgnored) {
    const TempDir dir("whole_file");
    // Both raises go unnoticed, so the child reaches commit and exits with 0.
    const int status = raiseWhileWriting(dir, SIGHUP, true);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readText(dir.file("out.mid")), "data");
}

// A pipe whose reader has stalled, written after a stop signal has come (the program
// finishing up): the write does not wait for ever, the program dies of the signal.
TEST(WholeFile, AfterAStopSignalAStalledPipeEndsTheProgram) {
    const TempDir dir("whole_file");
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // O_NONBLOCK lets the read end open without waiting for a writer. With a reader present, the
    // child's open need not wait for one either, and its writes block on a full pipe instead of
    // failing with SIGPIPE.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // and never reads
    ASSERT_GE(reader, 0);
    const int status = testsupport::inChild([&] {
        alarm(20);  // a hang ends as SIGALRM, not as the signal expected
        const signals::StopSignals stop_signals(signals::StopSignals::Waking::None);
        int error_number = 0;
        auto file = WholeFile::open(fifo, error_number);
        if (!file || file->isReplacedWhole())
            return 10;
        raise(SIGTERM);                         // noted: from here on the program only finishes
        // 1 << 20 is 1048576 bytes, against the 65536 that a Linux pipe holds by default.
        const std::string bytes(1 << 20, 'x');  // far more than the pipe holds
        std::fwrite(bytes.data(), 1, bytes.size(), file->stream());
        return file->commit(error_number) ? 0 : 11;
    });
    // Closed only once the child has ended, and before the assertions, which could leave the test
    // early.
    close(reader);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(FileIdentity, NamesOfOneFileAreTheSameFile) {
    const TempDir dir("whole_file");
    const std::string path = dir.write("tune.snd", bytesOf("tune"));
    const std::string symbolic = dir.file("symbolic.snd");
    const std::string hard = dir.file("hard.snd");
    ASSERT_EQ(symlink(path.c_str(), symbolic.c_str()), 0);
    ASSERT_EQ(link(path.c_str(), hard.c_str()), 0);
    // Holds the same bytes as tune.snd, so equal contents alone must not make two files the same.
    const std::string other = dir.write("other.snd", bytesOf("tune"));
    // Two empty optionals compare equal, so without this check the comparisons below could pass
    // with no identity found at all.
    ASSERT_TRUE(identityOfPath(path));
    EXPECT_EQ(identityOfPath(symbolic), identityOfPath(path));
    EXPECT_EQ(identityOfPath(hard), identityOfPath(path));
    EXPECT_NE(identityOfPath(other), identityOfPath(path));
    EXPECT_FALSE(identityOfPath(dir.file("missing")));
    EXPECT_FALSE(identityOfDescriptor(-1));
}

}  // namespace
}  // namespace wholefile
