// The built play program given files that are not SND tunes: one warning on standard error,
// and otherwise what it does with any tune, the same output bytes, messages and status.
#include "play/entry/render_to_file.h"
#include "play/sequencer.h"
#include "testsupport/captured_stderr.h"
#include "testsupport/spawned_program.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using ProgramRun = testsupport::ProgramOutput;
using testsupport::TempDir;

// SDL's dummy audio driver needs no sound device, so the live test runs on a machine without one.
ProgramRun run(const TempDir& dir, const std::string& program,
               const std::vector<std::string>& arguments) {
    testsupport::SpawnOptions options;
    options.environment = {"SDL_AUDIODRIVER=dummy"};
    return testsupport::runWithOutputIn(dir, program, arguments, options);
}

// What a render of the file makes in this process, where its header is not checked.
struct Reference {
    int exit_status = -1;
    std::string err;
    std::vector<uint8_t> output;
};

// Takes the request by value because it fills in the chip selection. The tune is loaded before the
// capture starts, so err holds what renderTune alone wrote. The output is read and then deleted,
// which lets the spawned program write to the same path: messages that name the path then agree,
// and the bytes compared later are the program's own.
Reference renderHere(bool adlib, bool speaker, RenderRequest request) {
    request.settings.fm = adlib;
    request.settings.speaker = speaker;
    Reference reference;
    TuneImage tune;
    EXPECT_TRUE(loadTune(request.tune_name, tune)) << request.tune_name;
    testsupport::CapturedStderr captured;
    reference.exit_status = renderTune(tune, request).exit_status;
    reference.err = captured.text();
    reference.output = testsupport::readBytes(request.output_path);
    std::remove(request.output_path.c_str());
    return reference;
}

// A VGM log's first bytes: "Vgm ", the end-of-file offset, version 1.51, and zeros.
std::vector<uint8_t> vgmLikeFile() {
    // The end-of-file offset counts from its own position at byte 4: 0x3FC + 4 = 0x400, the size
    // the file is padded to. Read as a tune, the first two bytes are part 1's offset, 0x6756 =
    // 26454, far past those 1024 bytes.
    std::vector<uint8_t> bytes = {'V', 'g', 'm', ' ', 0xFC, 0x03, 0, 0, 0x51, 0x01, 0, 0};
    bytes.resize(0x400, 0);
    return bytes;
}

std::string warning(const std::string& file, const std::string& problem) {
    return "play: warning: " + file + " does not look like an SND tune: " + problem + "\n";
}

class PlayNotATune : public testing::Test {
protected:
    // An ASSERT that fails here keeps the test body from running, so no test goes on without
    // song.mid.
    void SetUp() override {
        const ProgramRun made = run(dir_, SCOREWRIGHT_PROGRAM, {EXAMPLE_TUNE, song_});
        ASSERT_EQ(made.out, "ok !\n") << made.err;
    }
    // Declared first because song_ and vgm_ are initialised from it, and members are initialised
    // in order of declaration.
    const TempDir dir_{"play_not_a_tune"};
    const std::string song_ = dir_.file("song.mid");
    const std::string vgm_ = dir_.write("log.vgm", vgmLikeFile());
};

TEST_F(PlayNotATune, RendersAsAlwaysAfterOneWarning) {
    struct Case {
        bool adlib;
        bool speaker;
        RenderRequest request;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {true, false, {song_, dir_.file("out.wav")}, {"-a", "-o", dir_.file("out.wav"), song_}},
        {true,
         true,
         {vgm_, dir_.file("out.vgm")},
         {"-a", "-s", "-o", dir_.file("out.vgm"), vgm_}},  // with the note that -s is left out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.output_path);
        const Reference reference = renderHere(c.adlib, c.speaker, c.request);
        // Without this, two renders that both wrote nothing would compare as equal.
        ASSERT_FALSE(reference.output.empty());
        const ProgramRun program = run(dir_, PLAY_PROGRAM, c.arguments);
        // Exact equality also fixes the order: the warning first, then what the render itself
        // writes, such as the note in the VGM case.
        EXPECT_EQ(program.err,
                  warning(c.request.tune_name, "part 1 starts past the end of the file") +
                      reference.err);
        EXPECT_EQ(program.out, "");
        EXPECT_EQ(program.exit_status, reference.exit_status);
        EXPECT_EQ(testsupport::readBytes(c.request.output_path), reference.output);
    }
}

TEST_F(PlayNotATune, PlaysLiveAfterOneWarning) {
    for (const std::string& tune : {song_, vgm_}) {
        const ProgramRun program = run(dir_, PLAY_PROGRAM, {"-a", "-s", tune});
        EXPECT_EQ(program.err, warning(tune, "part 1 starts past the end of the file"));
        EXPECT_EQ(program.out, "");
        EXPECT_EQ(program.exit_status, 0);
    }
}

TEST_F(PlayNotATune, SaysNothingAboutARealTune) {
    const ProgramRun program =
        run(dir_, PLAY_PROGRAM, {"-a", "-o", dir_.file("x.vgm"), EXAMPLE_TUNE});
    EXPECT_EQ(program.err, "");
    EXPECT_EQ(program.exit_status, 0);
}

}  // namespace
