/*
 * Exercises the terminal guard against real pseudo-terminals: entering and leaving single-key
 * mode, seeing a key without consuming it, and handling signals and job control. Anything that
 * needs a controlling terminal or may kill the process runs in forked children, which report
 * through pipes or by the way they end, while the parent looks at the terminal's settings. Pipes
 * also set the order of events between processes, and conditions that come true a little later are
 * polled with a time limit. The last tests use /dev/null or pipes as input, where only signals can
 * count as a key.
 */
#include "host/terminal.h"
#include "testsupport/forked_child.h"
#include "testsupport/pseudo_terminal.h"
#include "testsupport/spawned_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <thread>

namespace {

using testsupport::handlerOf;
using testsupport::Pty;
using testsupport::settingsDifferences;
using testsupport::settingsOf;
using testsupport::waitingBytes;

// Both line editing and echo must be off, while ISIG stays on so that Ctrl-C and Ctrl-Z still
// arrive as signals and not as bytes.
bool singleKeySettings(const termios& t) {
    return (t.c_lflag & (ICANON | ECHO)) == 0 && (t.c_lflag & ISIG) != 0;
}

// The condition is tested at least once, then about every millisecond for two seconds. It may act
// as well as look: when a test polls keyWaiting(), that call can be what makes the terminal get
// taken.
bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

using Body = std::function<std::string()>;  // returns what went wrong, or ""

// Carries on after a short write and gives up quietly on an error. An empty text writes nothing,
// so a body without a complaint leaves its pipe empty.
void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// In a child process: the slave becomes the controlling terminal of a new session, as
// for a program started from a shell. In the foreground the body runs in that child; in
// the background it runs in a grandchild in a process group of its own, which a
// terminal change would stop with SIGTTOU. Returns the body's complaint.
std::string runOnControllingTerminal(const Pty& pty, bool foreground, const Body& body) {
    int report[2];
    if (pipe(report) != 0)
        return "pipe failed";
    // Text still in stdio buffers would otherwise be copied into the child and could come out
    // twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        std::string complaint;
        // A freshly forked child leads no process group, which setsid() requires; as leader of a
        // session without a terminal it may then claim the slave as its controlling one.
        if (setsid() < 0 || ioctl(pty.slave, TIOCSCTTY, 0) != 0) {
            complaint = "could not take the pty as controlling terminal";
        } else if (foreground) {
            complaint = body();
        } else {
            const pid_t grandchild = fork();
            if (grandchild == 0) {
                setpgid(0, 0);
                const std::string inner = body();
                // The grandchild writes its own complaint into the shared pipe. The child between
                // adds one only if the grandchild was stopped.
                writeAll(report[1], inner);
                _exit(0);
            }
            int status = 0;
            // WUNTRACED makes the wait return on a stop as well. Without it a body stopped by
            // SIGTTOU would leave this child waiting until the parent's time limit.
            waitpid(grandchild, &status, WUNTRACED);
            if (WIFSTOPPED(status)) {
                complaint = "the background process was stopped by signal " +
                            std::to_string(WSTOPSIG(status));
                // SIGKILL ends even a stopped process; the second wait then reaps it.
                kill(grandchild, SIGKILL);
                waitpid(grandchild, &status, 0);
            }
        }
        writeAll(report[1], complaint);
        // Leaves without exit handlers or buffered output, so the copy of the test program
        // inherited by the fork does not run on.
        _exit(0);
    }
    // The parent's copy of the write end must go, or the read below would never see the end of the
    // pipe once the child is gone.
    close(report[1]);
    std::string complaint;
    pollfd readable{report[0], POLLIN, 0};
    char buffer[256];
    for (;;) {
        // The ten seconds start again with each piece of report, so this limits silence, not the
        // whole run. Any complaint received before it is kept.
        if (poll(&readable, 1, 10000) <= 0) {
            complaint += "the child hung";
            kill(child, SIGKILL);
            break;
        }
        const ssize_t n = read(report[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        complaint.append(buffer, static_cast<size_t>(n));
    }
    close(report[0]);
    waitpid(child, nullptr, 0);
    return complaint;
}

TEST(TerminalOnPty, EntersSingleKeyModeAndRestoresTheSettings) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    // The body runs in another process, where a failed EXPECT would not count for this one. It
    // therefore returns its complaint as text, and "" means that all went well.
    const std::string complaint = runOnControllingTerminal(pty, true, [&]() -> std::string {
        {
            host::Terminal terminal(pty.slave);
            if (!terminal.isTerminal())
                return "not seen as a terminal";
            if (!terminal.inSingleKeyMode())
                return "single-key mode not entered";
            if (!singleKeySettings(settingsOf(pty.slave)))
                return "ICANON/ECHO still set";
        }
        // Checked after the inner block, when the destructor has run.
        const std::string changed = pty.changedSettings();
        return changed.empty() ? "" : "not restored: " + changed;
    });
    EXPECT_EQ(complaint, "");
}

TEST(TerminalOnPty, ReportsAKeyWithoutConsumingIt) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    const std::string complaint = runOnControllingTerminal(pty, true, [&]() -> std::string {
        host::Terminal terminal(pty.slave);
        if (terminal.keyWaiting())
            return "a key before any was typed";
        // Bytes written to the master reach the slave as typed input.
        writeAll(pty.master, "q");  // one key, no Enter
        if (!waitFor([&] { return terminal.keyWaiting(); }))
            return "the key was not seen";
        if (!terminal.keyWaiting())
            return "the key vanished after one test";
        char key = 0;
        // Reading the byte back shows that the two key tests before only looked at the input. It
        // returns without a newline because line editing is off.
        if (read(pty.slave, &key, 1) != 1 || key != 'q')
            return "the key was consumed";
        if (terminal.keyWaiting())
            return "a key still reported after reading it";
        return "";
    });
    EXPECT_EQ(complaint, "");
}

TEST(TerminalOnPty, RestoreDropsThePendingKeystrokeOnlyWhenAsked) {
    struct Case {
        bool discard;
        int bytes_left;
    };
    for (const Case c : {Case{true, 0}, Case{false, 1}}) {
        SCOPED_TRACE(c.discard ? "discard" : "keep");
        // A new pseudo-terminal for each case, so a byte kept in one cannot be counted in the
        // next.
        Pty pty;
        ASSERT_GE(pty.slave, 0);
        const std::string complaint = runOnControllingTerminal(pty, true, [&]() -> std::string {
            host::Terminal terminal(pty.slave);
            writeAll(pty.master, "x");
            if (!waitFor([&] { return terminal.keyWaiting(); }))
                return "the key was not seen";
            terminal.restore(c.discard);
            const int left = waitingBytes(pty.slave);
            return left == c.bytes_left ? "" : std::to_string(left) + " bytes left";
        });
        EXPECT_EQ(complaint, "");
    }
}

TEST(TerminalOnPty, BackgroundProcessLeavesTheTerminalAlone) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    const std::string complaint = runOnControllingTerminal(pty, false, [&]() -> std::string {
        host::Terminal terminal(pty.slave);
        if (terminal.inSingleKeyMode())
            return "single-key mode entered from the background";
        const std::string changed = pty.changedSettings();
        if (!changed.empty())
            return "changed from the background: " + changed;
        // Must do nothing in the background either: a change of settings here would raise SIGTTOU
        // and be reported as a stop by the helper.
        terminal.restore(true);
        return "";
    });
    EXPECT_EQ(complaint, "");
}

TEST(TerminalOnPty, KeysTypedWhileInTheBackgroundAreNotOurs) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    const std::string complaint = runOnControllingTerminal(pty, false, [&]() -> std::string {
        host::Terminal terminal(pty.slave);
        // The newline matters: the terminal is still in line mode, where typed bytes become
        // readable only once the line is complete.
        writeAll(pty.master, "ls\n");  // typed at the shell's prompt
        if (!waitFor([&] { return waitingBytes(pty.slave) > 0; }))
            return "the bytes never came";
        return terminal.keyWaiting() ? "a key at the shell stopped a background player" : "";
    });
    EXPECT_EQ(complaint, "");
}

// Ways out that skip the destructor: the terminal must come back all the same.
TEST(TerminalOnPty, EndingWithoutTheDestructorStillRestores) {
    struct Case {
        const char* name;
        void (*end)();
    };
    const Case cases[] = {
        {"exit()", [] { std::exit(0); }},
        {"std::terminate", [] { std::terminate(); }},
        {"abort()", [] { std::abort(); }},
        {"a segmentation fault",
         [] {
             // A page without access makes the write fault for certain, and volatile keeps the
             // store from being dropped. The signal is a real one from the hardware, not one sent
             // with raise().
             void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             *static_cast<volatile char*>(page) = 1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        ASSERT_GE(pty.slave, 0);
        const testsupport::ChildEnding ending = testsupport::endingOfChild([&](int report) {
            // A session of its own with the slave as controlling terminal puts the child in the
            // foreground, which single-key mode needs.
            setsid();
            ioctl(pty.slave, TIOCSCTTY, 0);
            dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);  // no crash reports in the log
            // Only the pointer is static, so exit() has no Terminal to destroy: whatever restores
            // the settings must work without the destructor.
            static host::Terminal* terminal = new host::Terminal(pty.slave);
            // Reported before the end comes. If the mode had never been entered, unchanged
            // settings afterwards would say nothing.
            writeAll(report, terminal->inSingleKeyMode() ? "in" : "out");
            close(report);
            c.end();
            return 0;
        });
        EXPECT_EQ(ending.said, "in");
        // Looked at from the parent, once the child has ended.
        EXPECT_EQ(pty.changedSettings(), "");
    }
}

// Ctrl-Z: a child plays the shell, its grandchild the player in the foreground.
TEST(TerminalOnPty, StopGivesTheTerminalBackAndContinueTakesItAgain) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    const std::string complaint = runOnControllingTerminal(pty, true, [&]() -> std::string {
        // "go" carries orders to the player, "ready" its answer. Each read waits for one byte,
        // which fixes the order of the steps without sleeping.
        int go[2];
        int ready[2];
        if (pipe(go) != 0 || pipe(ready) != 0)
            return "pipe failed";
        const pid_t player = fork();
        if (player == 0) {
            setpgid(0, 0);
            char byte;
            // Holds the player until the shell has made its group the foreground one; a Terminal
            // built earlier would find itself in the background.
            if (read(go[0], &byte, 1) != 1)
                _exit(1);  // now in the foreground
            {
                host::Terminal terminal(pty.slave);
                writeAll(ready[1], "r");
                // The player waits here while it is stopped and continued. If a signal cut the
                // read short, it would leave through _exit(1), past the destructor, and the last
                // check would find the settings changed.
                if (read(go[0], &byte, 1) != 1)
                    _exit(1);  // told to finish
            }
            _exit(0);
        }
        // Done on both sides of the fork, because either process may run first and the group must
        // exist before tcsetpgrp() names it.
        setpgid(player, player);
        signal(SIGTTOU, SIG_IGN);  // the shell hands the terminal over from the background
        tcsetpgrp(pty.slave, player);
        writeAll(go[1], "g");
        char byte;
        // The byte comes after the constructor has finished, so the check of the mode below is not
        // too early.
        if (read(ready[0], &byte, 1) != 1)
            return "the player did not start";
        std::string complaint;
        if (!singleKeySettings(settingsOf(pty.slave)))
            complaint += "not in single-key mode; ";
        kill(player, SIGTSTP);
        int status = 0;
        // Returns when the player has actually stopped, so the settings can be checked straight
        // away: they must be put back before the stop, not after it.
        waitpid(player, &status, WUNTRACED);
        if (!WIFSTOPPED(status))
            complaint += "Ctrl-Z did not stop the player; ";
        if (!pty.changedSettings().empty())
            complaint += "not restored while stopped; ";
        kill(player, SIGCONT);
        // kill() does not wait for the player to run again, hence the polling.
        if (!waitFor([&] { return singleKeySettings(settingsOf(pty.slave)); }))
            complaint += "single-key mode not taken again after SIGCONT; ";
        writeAll(go[1], "d");
        waitpid(player, &status, 0);
        if (!pty.changedSettings().empty())
            complaint += "not restored at the end; ";
        return complaint;
    });
    EXPECT_EQ(complaint, "");
}

// 'play -a x.snd &', then 'fg': a child plays the shell, its grandchild the player, which
// starts in the background. While the player starts, the shell has the terminal in its own
// line-editing mode (no echo), as a shell at its prompt does; it gives the terminal the
// user's settings back before it hands it over. The player must then take the terminal,
// see a key, and leave the user's settings (not the line-editing ones) at its end.
TEST(TerminalOnPty, ABackgroundRunTakesTheTerminalOnceItBecomesTheForeground) {
    struct Case {
        const char* name;
        bool send_continue;  // as a shell's 'fg' does; without it only the key test notices
    };
    for (const Case c : {Case{"made the foreground, no signal", false},
                         Case{"made the foreground, then SIGCONT", true}}) {
        SCOPED_TRACE(c.name);
        Pty pty;
        ASSERT_GE(pty.slave, 0);
        const std::string complaint = runOnControllingTerminal(pty, true, [&]() -> std::string {
            // Kept for two uses: the shell puts these back before the handover, and the player
            // must leave exactly these at its end.
            const termios users = settingsOf(pty.slave);
            termios line_editing = users;
            line_editing.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
            line_editing.c_cc[VMIN] = 1;
            tcsetattr(pty.slave, TCSANOW, &line_editing);
            int go[2];
            int told[2];
            if (pipe(go) != 0 || pipe(told) != 0)
                return "pipe failed";
            const pid_t player = fork();
            if (player == 0) {
                setpgid(0, 0);
                {
                    host::Terminal terminal(pty.slave);
                    // "r" is the expected answer here, "m" would mean that the mode was entered
                    // from the background.
                    writeAll(told[1], terminal.inSingleKeyMode() ? "m" : "r");
                    char byte;
                    if (read(go[0], &byte, 1) != 1)
                        _exit(1);  // the foreground now, and the key typed if SIGCONT came
                    // In the case without a signal, these repeated key tests are the player's only
                    // chance to notice that it now has the foreground.
                    const bool seen = waitFor([&] { return terminal.keyWaiting(); });
                    writeAll(told[1], seen ? "k" : "n");
                    if (read(go[0], &byte, 1) != 1)
                        _exit(1);  // told to finish
                }
                _exit(0);
            }
            setpgid(player, player);
            char byte = 0;
            if (read(told[0], &byte, 1) != 1)
                return "the player did not start";
            std::string complaint;
            if (byte != 'r')
                complaint += "single-key mode entered from the background; ";
            // Compared with what the shell set itself, since the settings already differ from
            // those the pseudo-terminal began with.
            if (!settingsDifferences(line_editing, settingsOf(pty.slave)).empty())
                complaint += "the terminal was changed from the background; ";
            // Needed for the polling below too: the line-editing settings would already pass
            // singleKeySettings(), so waiting on them would not show that the player took the
            // terminal.
            tcsetattr(pty.slave, TCSANOW, &users);
            signal(SIGTTOU, SIG_IGN);  // the shell hands the terminal over from the background
            tcsetpgrp(pty.slave, player);
            // The two cases need opposite orders. SIGCONT alone makes the player take the
            // terminal, so the key can be typed before it is told to go on. Without the signal, it
            // must first start testing for keys, and the key is typed once the mode has changed.
            // Either way the key arrives in single-key mode.
            if (c.send_continue) {
                kill(player, SIGCONT);
                if (!waitFor([&] { return singleKeySettings(settingsOf(pty.slave)); }))
                    complaint += "single-key mode not taken on SIGCONT; ";
                writeAll(pty.master, "k");
                writeAll(go[1], "g");
            } else {
                writeAll(go[1], "g");
                if (!waitFor([&] { return singleKeySettings(settingsOf(pty.slave)); }))
                    complaint += "single-key mode not taken at the key test; ";
                writeAll(pty.master, "k");
            }
            // Answers within the two seconds that the player's waitFor() allows: "k" for a key
            // seen, "n" for none.
            if (read(told[0], &byte, 1) != 1 || byte != 'k')
                complaint += "the key was not seen; ";
            writeAll(go[1], "d");
            int status = 0;
            waitpid(player, &status, 0);
            // A player that had saved the settings when it started would put back the line-editing
            // ones here; they have to be read when the terminal is taken.
            const std::string changed = settingsDifferences(users, settingsOf(pty.slave));
            if (!changed.empty())
                complaint += "the user's settings not back at the end: " + changed;
            return complaint;
        });
        EXPECT_EQ(complaint, "");
    }
}

// Signals whose default action ends the process: the process still dies of the signal,
// and the terminal has the user's settings again. One ignored at start stays ignored.
TEST(TerminalOnPty, ASignalThatEndsTheProcessGivesTheTerminalBackFirst) {
    struct Case {
        int signal_number;
        bool ignored_at_start;
    };
    // Not constexpr, because SIGRTMIN is worked out at run time. SIGUSR2 is the one case set to
    // ignored, and there the child is expected to live on.
    const Case cases[] = {{SIGUSR1, false},   {SIGALRM, false},      {SIGXCPU, false},
                          {SIGVTALRM, false}, {SIGRTMIN + 2, false}, {SIGUSR2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal_number)) +
                     (c.ignored_at_start ? ", ignored at start" : ""));
        Pty pty;
        ASSERT_GE(pty.slave, 0);
        int report[2];
        int finish[2];
        ASSERT_EQ(pipe(report), 0);
        ASSERT_EQ(pipe(finish), 0);
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            close(report[0]);
            // The child must drop its copy of this write end, or the parent's close would never
            // end the read it waits in.
            close(finish[1]);
            setsid();
            ioctl(pty.slave, TIOCSCTTY, 0);
            testsupport::forbidCoreFiles();  // SIGXCPU's default action dumps core
            // Set before the Terminal is built, so that the constructor finds the signal already
            // ignored.
            if (c.ignored_at_start)
                signal(c.signal_number, SIG_IGN);
            {
                host::Terminal terminal(pty.slave);
                writeAll(report[1], terminal.inSingleKeyMode() ? "i" : "o");
                char byte;
                // The child waits here. A signal that ends the process strikes during this read;
                // in the ignored case it returns 0 when the parent closes the other end.
                [[maybe_unused]] const ssize_t got =
                    read(finish[0], &byte, 1);  // waits for the end
                // Reached only if the child survived: a second "i" tells that the ignored signal
                // did not end single-key mode.
                writeAll(report[1], terminal.inSingleKeyMode() ? "i" : "o");
            }
            _exit(0);
        }
        // With the child's ends closed here, a child that dies early shows as end of file at the
        // next read, not as a hang.
        close(report[1]);
        close(finish[0]);
        char mode = 0;
        // Waiting for this byte ensures the constructor has finished before the signal is sent.
        ASSERT_EQ(read(report[0], &mode, 1), 1);
        EXPECT_EQ(mode, 'i');
        kill(child, c.signal_number);
        if (c.ignored_at_start) {
            // Leaves the signal time to do harm, if it is going to, before the child is let go.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            close(finish[1]);  // the child lived on: it may end now
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (c.ignored_at_start) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
            EXPECT_EQ(read(report[0], &mode, 1), 1);
            EXPECT_EQ(mode, 'i') << "the ignored signal gave the terminal up";
        } else {
            // The child has to die of the signal itself, so that whoever waits for it sees the
            // true cause. A handler that restored the terminal and called _exit() would fail here.
            ASSERT_TRUE(WIFSIGNALED(status)) << "survived the signal, status " << status;
            EXPECT_EQ(WTERMSIG(status), c.signal_number);
            close(finish[1]);
        }
        close(report[0]);
        EXPECT_EQ(pty.changedSettings(), "");
    }
}

// Never called; only its address matters, to be recognised again.
void someoneElsesHandler(int) {}

// The terminal takes those signals only from their default action, and gives them back.
TEST(TerminalOnPty, LeavesOthersHandlersAloneAndPutsTheDefaultsBack) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    const std::string complaint = runOnControllingTerminal(pty, true, [&]() -> std::string {
        // Installed before the Terminal exists, in the child, so the test program's own handlers
        // stay as they were.
        signal(SIGUSR2, someoneElsesHandler);
        std::string complaint;
        {
            host::Terminal terminal(pty.slave);
            if (handlerOf(SIGUSR1) == SIG_DFL)
                complaint += "SIGUSR1 not taken; ";
            if (handlerOf(SIGUSR2) != someoneElsesHandler)
                complaint += "someone else's SIGUSR2 handler replaced; ";
        }
        // The inner block is over, so this is the state the destructor leaves.
        if (handlerOf(SIGUSR1) != SIG_DFL)
            complaint += "SIGUSR1 not given back; ";
        if (handlerOf(SIGUSR2) != someoneElsesHandler)
            complaint += "someone else's SIGUSR2 handler lost; ";
        return complaint;
    });
    EXPECT_EQ(complaint, "");
}

// Standard input that is not a terminal never has a key, whatever it holds.
TEST(TerminalOnOtherInput, NeverReportsAKey) {
    struct Case {
        const char* name;
        std::function<int()> open_input;  // returns the fd to test
    };
    // Shared by the cases through the captures. -1 marks an end that is not open, and the loop
    // resets both after each case, since /dev/null sets neither.
    int pipe_fds[2] = {-1, -1};
    const Case cases[] = {
        {"pipe holding bytes",
         [&] {
             if (pipe(pipe_fds) != 0)
                 return -1;
             // Readable bytes are there, so a test for readiness alone would report a key; what
             // must count is that the input is not a terminal.
             writeAll(pipe_fds[1], "abc");
             return pipe_fds[0];
         }},
        {"pipe at its end",
         [&] {
             if (pipe(pipe_fds) != 0)
                 return -1;
             // A pipe without a writer is also reported as ready, though there is nothing to read.
             // The -1 keeps the loop from closing the descriptor a second time.
             close(pipe_fds[1]);
             pipe_fds[1] = -1;
             return pipe_fds[0];
         }},
        {"/dev/null", [&] { return ::open("/dev/null", O_RDONLY); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = c.open_input();
        ASSERT_GE(fd, 0);
        {
            host::Terminal terminal(fd);
            EXPECT_FALSE(terminal.isTerminal());
            EXPECT_FALSE(terminal.inSingleKeyMode());
            EXPECT_FALSE(terminal.keyWaiting());
            EXPECT_EQ(terminal.stoppingSignal(), 0);
        }
        close(fd);
        if (pipe_fds[1] >= 0)
            close(pipe_fds[1]);
        pipe_fds[0] = pipe_fds[1] = -1;
    }
}

TEST(TerminalSignals, AStopSignalCountsAsAKeyAndIsRecorded) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal_number));
        // The handler in place before the Terminal, whatever it is, is what must be back once it
        // is gone.
        struct sigaction before {};
        sigaction(signal_number, nullptr, &before);
        const int fd = ::open("/dev/null", O_RDONLY);
        ASSERT_GE(fd, 0);
        {
            host::Terminal terminal(fd);
            EXPECT_FALSE(terminal.keyWaiting());
            // Raised in the test program itself, which would end here if the Terminal had not
            // installed handlers. raise() returns after the handler has run, so no waiting is
            // needed, and the signal counts although the input is /dev/null.
            raise(signal_number);
            EXPECT_TRUE(terminal.keyWaiting());
            EXPECT_EQ(terminal.stoppingSignal(), signal_number);
        }
        close(fd);
        struct sigaction after {};
        sigaction(signal_number, nullptr, &after);
        EXPECT_EQ(after.sa_handler, before.sa_handler) << "the old handler was not put back";
    }
}

// A player that does not stop after the first Ctrl-C must not be stuck for good.
TEST(TerminalSignals, ASecondStopSignalEndsTheProcessByThatSignal) {
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal_number));
        // In a child, because the second signal is meant to end the process. If both were
        // survived, the body would return 0 and the status would show a normal exit.
        const int status = testsupport::inChild([&] {
            const int fd = ::open("/dev/null", O_RDONLY);
            const host::Terminal terminal(fd);
            // The first is only recorded; the second must act as if no handler were there.
            raise(signal_number);
            raise(signal_number);
            return 0;
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "survived two signals, exit status " << status;
        EXPECT_EQ(WTERMSIG(status), signal_number);
    }
}

// Two Terminals one after the other in the same process: if the first one's SIGTERM carried over,
// keyWaiting() of the second would be true at once and stop a run nobody had interrupted.
TEST(TerminalSignals, ANewTerminalStartsWithNoSignal) {
    const int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    {
        host::Terminal first(fd);
        raise(SIGTERM);
        ASSERT_EQ(first.stoppingSignal(), SIGTERM);
    }
    host::Terminal second(fd);
    EXPECT_EQ(second.stoppingSignal(), 0);
    EXPECT_FALSE(second.keyWaiting());
    close(fd);
}

}  // namespace
