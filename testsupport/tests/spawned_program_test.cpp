// spawnAndWait: the exit status, a failed wait, where standard output goes, and the
// file-size limit it sets for the program, with or without the signal a write past it raises;
// runWithOutputIn, which reads back what went into files.
// BackgroundProgram: nothing of its group outlives it or the test, children it left included,
// and the guard that ends the group is not taken for the test by a kill by name.
#include "testsupport/spawned_program.h"

#include "testsupport/temp_dir.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {
namespace {

SpawnOptions optionsIn(const TempDir& dir) {
    SpawnOptions options;
    options.stdout_path = dir.file("stdout");
    options.stderr_path = dir.file("stderr");
    return options;
}

SpawnOutcome runShell(const std::string& command, const SpawnOptions& options) {
    return spawnAndWait("/bin/sh", {"-c", command}, options);
}

TEST(SpawnAndWait, GivesTheExitStatusOrTheSignal) {
    const TempDir dir("spawned_program");
    SpawnOptions options = optionsIn(dir);
    EXPECT_EQ(spawnAndWait("/bin/sh", {"-c", "exit 3"}, options).exit_status, 3);
    EXPECT_EQ(spawnAndWait("/bin/sh", {"-c", "kill -TERM $$"}, options).exit_status, 128 + SIGTERM);
    options.stdin_path = dir.write("input", {'h', 'i'});
    EXPECT_EQ(spawnAndWait("/bin/sh", {"-c", "cat"}, options).exit_status, 0);
    EXPECT_EQ(readText(options.stdout_path), "hi");
}

// With SIGCHLD ignored the child is reaped by the system and waitpid fails: that must not
// read as a clean exit.
TEST(SpawnAndWait, AFailedWaitIsAFailureNotStatusZero) {
    const TempDir dir("spawned_program");
    const SpawnOptions options = optionsIn(dir);
    struct sigaction ignore_children {};
    struct sigaction previous {};
    ignore_children.sa_handler = SIG_IGN;
    sigemptyset(&ignore_children.sa_mask);
    sigaction(SIGCHLD, &ignore_children, &previous);
    SpawnOutcome outcome;
    EXPECT_NONFATAL_FAILURE(outcome = spawnAndWait("/bin/false", {}, options), "cannot wait for");
    sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_EQ(outcome.exit_status, -1);
}

TEST(SpawnAndWait, StandardOutputGoesToTheFileByDefault) {
    const TempDir dir("spawned_program");
    const SpawnOptions options = optionsIn(dir);
    const SpawnOutcome run = runShell("echo out; echo err >&2; exit 3", options);
    EXPECT_EQ(run.exit_status, 3);
    EXPECT_EQ(readText(options.stdout_path), "out\n");
    EXPECT_EQ(readText(options.stderr_path), "err\n");
    EXPECT_EQ(run.captured_stdout, "");
}

// Both read back into the run; a place the options name is used instead and not read, and
// the run is the program's own (its status, its signal).
TEST(RunWithOutputIn, ReadsBackWhatTheProgramWroteToItsFiles) {
    const TempDir dir("spawned_program");
    const ProgramOutput run =
        runWithOutputIn(dir, "/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(run.exit_status, 3);
    EXPECT_EQ(run.out, "out\n");
    EXPECT_EQ(run.err, "err\n");

    SpawnOptions elsewhere;
    elsewhere.stderr_path = dir.file("named");
    const ProgramOutput killed =
        runWithOutputIn(dir, "/bin/sh", {"-c", "echo out; echo err >&2; kill -TERM $$"}, elsewhere);
    EXPECT_EQ(killed.killed_by, SIGTERM);
    EXPECT_EQ(killed.out, "out\n");
    EXPECT_EQ(killed.err, "");
    EXPECT_EQ(readText(dir.file("named")), "err\n");
}

TEST(SpawnAndWait, CapturedStandardOutputIsAPipeReadWhileItRuns) {
    const TempDir dir("spawned_program");
    SpawnOptions options = optionsIn(dir);
    options.capture_stdout = true;
    // More than a pipe holds, so that the program finishes only if the pipe is read meanwhile.
    const SpawnOutcome run =
        runShell("if [ -p /dev/stdout ]; then echo pipe; fi; head -c 300000 /dev/zero | tr '\\0' x",
                 options);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.captured_stdout, "pipe\n" + std::string(300000, 'x'));
    EXPECT_FALSE(exists(options.stdout_path));
}

TEST(SpawnAndWait, StandardOutputCanBeADescriptorTheTestHolds) {
    const TempDir dir("spawned_program");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    SpawnOptions options = optionsIn(dir);
    options.stdout_fd = ends[1];
    const SpawnOutcome run = runShell("echo through", options);
    close(ends[1]);
    EXPECT_EQ(run.exit_status, 0);
    char buffer[16] = {};
    EXPECT_EQ(read(ends[0], buffer, sizeof buffer), 8);
    EXPECT_EQ(std::string(buffer), "through\n");
    close(ends[0]);
}

TEST(SpawnAndWait, AWritePastTheFileSizeLimitFailsInsteadOfKillingTheProgram) {
    const TempDir dir("spawned_program");
    SpawnOptions options = optionsIn(dir);
    options.capture_stdout = true;
    options.file_size_limit_bytes = 20;
    const SpawnOutcome run =
        runShell("head -c 100 /dev/zero > '" + dir.file("big") + "'; echo $?", options);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.captured_stdout, "1\n") << "head did not see its write fail";
    EXPECT_EQ(readBytes(dir.file("big")).size(), 20u);
}

TEST(SpawnAndWait, AWritePastTheLimitCanKillAsUnderUlimit) {
    const TempDir dir("spawned_program");
    SpawnOptions options = optionsIn(dir);
    options.file_size_limit_bytes = 20;
    options.file_size_signal_at_default = true;
    const SpawnOutcome run = runShell("exec head -c 100 /dev/zero", options);
    EXPECT_EQ(run.killed_by, SIGXFSZ);
    EXPECT_EQ(readBytes(options.stdout_path).size(), 20u);
    // A program that ignores the signal itself sees its write fail instead.
    options.capture_stdout = true;
    const SpawnOutcome ignoring = runShell("trap '' XFSZ; head -c 100 /dev/zero 2>/dev/null > '" +
                                               dir.file("big") + "'; echo $?",
                                           options);
    EXPECT_EQ(ignoring.killed_by, 0);
    EXPECT_EQ(ignoring.captured_stdout, "1\n") << "head did not see its write fail";
}

TEST(SpawnAndWait, TheFileSizeLimitIsTheProgramsAlone) {
    const TempDir dir("spawned_program");
    SpawnOptions options = optionsIn(dir);
    options.file_size_limit_bytes = 20;
    runShell("true", options);
    // This process and programs started after are not limited.
    const std::string big(100, 'x');
    EXPECT_EQ(readBytes(dir.write("big", {big.begin(), big.end()})).size(), 100u);
    options.file_size_limit_bytes = -1;
    runShell("head -c 100 /dev/zero", options);
    EXPECT_EQ(readBytes(options.stdout_path).size(), 100u);
}

// The pids in /proc.
std::vector<pid_t> processes() {
    std::vector<pid_t> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") == std::string::npos)
            pids.push_back(std::atoi(name.c_str()));
    }
    return pids;
}

// The processes of group that have not ended (zombies have).
int livingMembers(pid_t group) {
    int living = 0;
    for (const pid_t pid : processes())
        if (getpgid(pid) == group && processState(pid) != 'Z' && processState(pid) != '?')
            ++living;
    return living;
}

// Waits up to a few seconds for the group to have no living member.
bool groupEnds(pid_t group) {
    for (int wait = 0; wait < 500; ++wait) {
        if (livingMembers(group) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A shell that leaves two children of its own (as a server that starts helpers does), says its
// group's id and stays.
const std::vector<std::string> kLeavesChildren = {
    "-c", "(exec sleep 60 &); (exec sleep 60 &); echo $$; exec sleep 60"};

// Waits until the shell has said its group's id (and so has left its children).
pid_t groupOf(const SpawnOptions& options) {
    for (int wait = 0; wait < 500; ++wait) {
        const std::string said = readText(options.stdout_path);
        if (!said.empty() && said.back() == '\n')
            return std::atoi(said.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// A process's name, which pkill -x and killall match.
std::string nameOf(pid_t pid) {
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    return name;
}

// A process's command line as pkill -f matches it: the arguments joined by spaces.
std::string commandLineOf(pid_t pid) {
    std::string line = readText("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    return line;
}

std::string executableOf(pid_t pid) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
}

// The guard of group: its member that runs the guard's program (the others are the shell's).
// It may start just after the shell has spoken: waits up to a few seconds for it.
pid_t guardOf(pid_t group) {
    const std::string guard_program = std::filesystem::canonical(GROUP_GUARD_PROGRAM);
    for (int wait = 0; wait < 500; ++wait) {
        for (const pid_t pid : processes())
            if (getpgid(pid) == group && executableOf(pid) == guard_program)
                return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// A stand-in for a test: a child that, once prepare has made it what the case needs (a name,
// signal handlers), starts the shell in the background and waits until it is killed.
pid_t forkTestStartingTheShell(
    const SpawnOptions& options, const std::function<void()>& prepare = [] {}) {
    const pid_t test = fork();
    if (test == 0) {
        prepare();
        const BackgroundProgram program("/bin/sh", kLeavesChildren, options);
        pause();
        _exit(0);
    }
    return test;
}

TEST(BackgroundProgram, StoppingItEndsTheChildrenItLeft) {
    const TempDir dir("spawned_program");
    const SpawnOptions options = optionsIn(dir);
    BackgroundProgram program("/bin/sh", kLeavesChildren, options);
    const pid_t group = groupOf(options);
    ASSERT_GT(group, 0);
    EXPECT_GE(livingMembers(group), 3);  // the shell's sleep, its two children, the guard
    EXPECT_EQ(program.stop(), 128 + SIGTERM);
    EXPECT_TRUE(groupEnds(group)) << livingMembers(group) << " of the group still run";
}

// A test killed outright (as a time limit kills it) ends no destructor: the group ends all
// the same.
TEST(BackgroundProgram, ItsGroupEndsWithAKilledTest) {
    const TempDir dir("spawned_program");
    const SpawnOptions options = optionsIn(dir);
    const pid_t test = forkTestStartingTheShell(options);
    ASSERT_GT(test, 0);
    const pid_t group = groupOf(options);
    ASSERT_GT(group, 0);
    ASSERT_GT(guardOf(group), 0);  // the program has been started whole
    kill(test, SIGKILL);
    waitpid(test, nullptr, 0);
    EXPECT_TRUE(groupEnds(group)) << livingMembers(group) << " of the group still run";
}

// What pkill -x -KILL NAME does: every process of that name is killed. Returns how many.
int killByName(const std::string& name) {
    int killed = 0;
    for (const pid_t pid : processes())
        if (nameOf(pid) == name && kill(pid, SIGKILL) == 0)
            ++killed;
    return killed;
}

// A test or a bench killed by its name (pkill -x, killall, a task manager's "end all") must
// leave the guard, which has a name and command line of its own, to end the group.
TEST(BackgroundProgram, AKillByTheTestsNameLeavesTheGuardToEndTheGroup) {
    const TempDir dir("spawned_program");
    const SpawnOptions options = optionsIn(dir);
    // The test's own name would hit every test of this program running beside it: the
    // process that starts the program takes a name no other has.
    const std::string parent_name = "guarded-" + std::to_string(getpid() % 10000000);
    const pid_t parent =
        forkTestStartingTheShell(options, [&] { prctl(PR_SET_NAME, parent_name.c_str()); });
    ASSERT_GT(parent, 0);
    const pid_t group = groupOf(options);
    ASSERT_GT(group, 0);
    const pid_t guard = guardOf(group);
    ASSERT_GT(guard, 0);
    EXPECT_EQ(nameOf(guard), "group-guard");
    const std::string program_name = std::filesystem::path(executableOf(getpid())).filename();
    EXPECT_NE(commandLineOf(parent).find(program_name), std::string::npos);
    EXPECT_EQ(commandLineOf(guard).find(program_name), std::string::npos)
        << "the guard's command line: " << commandLineOf(guard);

    EXPECT_EQ(killByName(parent_name), 1);
    int status = 0;
    waitpid(parent, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(groupEnds(group)) << livingMembers(group) << " of the group still run";
}

extern "C" void ignoreTheSignal(int) {}

// A handler of the test's (one that cleans up the test's files or terminal) and the signals
// the test blocked have nothing to do in the guard: a SIGTERM sent to it ends it.
TEST(BackgroundProgram, ItsGuardTakesTheDefaultActionOfEachSignal) {
    const TempDir dir("spawned_program");
    const SpawnOptions options = optionsIn(dir);
    const pid_t parent = forkTestStartingTheShell(options, [] {
        std::signal(SIGTERM, ignoreTheSignal);
        sigset_t terminate;
        sigemptyset(&terminate);
        sigaddset(&terminate, SIGTERM);
        sigprocmask(SIG_BLOCK, &terminate, nullptr);
    });
    ASSERT_GT(parent, 0);
    const pid_t group = groupOf(options);
    ASSERT_GT(group, 0);
    const pid_t guard = guardOf(group);
    ASSERT_GT(guard, 0);
    kill(guard, SIGTERM);
    EXPECT_TRUE(waitUntilEnded(guard)) << "the guard outlived a SIGTERM";
    kill(-group, SIGKILL);
    kill(parent, SIGKILL);
    waitpid(parent, nullptr, 0);
}

}  // namespace
}  // namespace testsupport
