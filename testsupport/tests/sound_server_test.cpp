#include "testsupport/sound_server.h"

#include "testsupport/installed_program.h"
#include "testsupport/silent_server.h"
#include "testsupport/spawned_program.h"
#include "testsupport/temp_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

// Lines as PipeWire 0.3 logs them at info level for the graph's nodes.
const char* const kLog =
    "[I][16849.568708] pw.node      | [     impl-node.c: 1058 dump_states()] (sink-recorder-36) "
    "client too slow! rate:2048/48000 pos:2369536 status:triggered\n"
    "[I][16849.568769] pw.node      | [     impl-node.c: 1058 dump_states()] (play-45) client "
    "too slow! rate:2048/48000 pos:2369536 status:triggered\n"
    "[I][16850.001000] pw.node      | [     impl-node.c:  409 node_update_state()] "
    "(sink-recorder-36) suspended -> running\n"
    "[I][16851.568178] pw.node      | [     impl-node.c: 1058 dump_states()] (sink-recorder-36) "
    "client too slow! rate:2048/48000 pos:2465792 status:awake\n"
    "[I][16852.100000] pw.node      | [     impl-node.c: 1058 dump_states()] (sink-recorder-two-7) "
    "client too slow! rate:2048/48000 pos:2500000 status:awake";

TEST(LateCyclesOf, CountsTheGraphsLateReportsThatNameTheStream) {
    EXPECT_EQ(testsupport::lateCyclesOf("sink-recorder", kLog), 2u);
    EXPECT_EQ(testsupport::lateCyclesOf("sink-recorder-two", kLog), 1u);
    EXPECT_EQ(testsupport::lateCyclesOf("play", kLog), 1u);
    EXPECT_EQ(testsupport::lateCyclesOf("reference_tone", kLog), 0u);
    EXPECT_EQ(testsupport::lateCyclesOf("sink-recorder", ""), 0u);
}

// A client given the server's environment, run as the player is (nobody, when the test runs
// as root), whose home is not its own: libpulse finds no cookie there that it may read or
// make, and would say so on standard error beside what the player says.
TEST(SoundServer, AClientGivenItsEnvironmentSaysNothingOnStandardError) {
    const testsupport::TempDir dir("sound_server_test");
    chmod(dir.file(".").c_str(), 0755);
    testsupport::SoundServer server(dir);
    std::string reason;
    if (!server.waitUntilReady(reason)) {
        if (std::getenv("CI") != nullptr)
            FAIL() << "CI must run this test, but " << reason;
        GTEST_SKIP() << "no sound server: " << reason;
    }
    const std::string pactl = testsupport::findProgram("pactl");
    ASSERT_FALSE(pactl.empty()) << testsupport::programMissing("pactl", "pulseaudio-utils");
    const testsupport::Command client = testsupport::asUnprivilegedUser(pactl, {"info"});
    testsupport::SpawnOptions options;
    options.stdout_path = dir.file("client.out");
    options.stderr_path = dir.file("client.err");
    options.environment = server.clientEnvironment();
    const testsupport::SpawnOutcome run =
        testsupport::spawnAndWait(client.program, client.arguments, options);
    EXPECT_EQ(run.exit_status, 0) << testsupport::readText(options.stderr_path);
    EXPECT_EQ(testsupport::readText(options.stderr_path), "");
}

// A server that takes the connection and never answers (stopped, or busy for ever): the probe
// gives up at its deadline, where libpulse alone would wait 30 s.
TEST(OpensARecordingBy, GivesUpAtTheDeadlineOnAServerThatNeverAnswers) {
    const testsupport::TempDir dir("sound_server_test");
    const testsupport::SilentServer silent(dir.file("native"), std::chrono::seconds(12));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(testsupport::opensARecordingBy("unix:" + dir.file("native"), "recorder.monitor",
                                                start + std::chrono::milliseconds(300)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
