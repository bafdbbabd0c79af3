// The built scorewright given files that are not SND tunes: one warning on standard error,
// and otherwise what it does with any tune, the same output bytes and messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "midi/convert.h"
#include "midi_of.h"
#include "testsupport/spawned_program.h"
#include "testsupport/temp_dir.h"

namespace {

using ProgramRun = testsupport::ProgramOutput;
using testsupport::TempDir;

ProgramRun scorewright(const TempDir& dir, const std::vector<std::string>& arguments) {
    return testsupport::runWithOutputIn(dir, SCOREWRIGHT_PATH, arguments);
}

// What the converter makes of these bytes, in this process, where nothing is checked.
std::vector<uint8_t> converted(const std::vector<uint8_t>& bytes) {
    return midi_of(bytes, write_midi);
}

// A VGM log's first bytes: "Vgm ", the end-of-file offset, version 1.51, and zeros.
std::vector<uint8_t> vgmLikeFile() {
    std::vector<uint8_t> bytes = {'V', 'g', 'm', ' ', 0xFC, 0x03, 0, 0, 0x51, 0x01, 0, 0};
    bytes.resize(0x400, 0);
    return bytes;
}

TEST(ScorewrightNotATune, WarnsOnceAndConvertsAsAlways) {
    const TempDir dir("scorewright_not_a_tune");
    const std::string song = dir.file("song.mid");
    const ProgramRun made = scorewright(dir, {EXAMPLE_TUNE_PATH, song});  // a real tune
    ASSERT_EQ(made.out, "ok !\n");
    ASSERT_EQ(made.err, "");  // no warning

    struct Case {
        std::string file;
        std::string problem;
    };
    const Case cases[] = {
        {song, "part 1 starts past the end of the file"},
        {dir.write("log.vgm", vgmLikeFile()), "part 1 starts past the end of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string output = dir.file("out.mid");
        const ProgramRun run = scorewright(dir, {c.file, output});
        EXPECT_EQ(run.err, "scorewright: warning: " + c.file +
                               " does not look like an SND tune: " + c.problem + "\n");
        EXPECT_EQ(run.out, "ok !\n");
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(testsupport::readBytes(output), converted(testsupport::readBytes(c.file)));
    }
}

}  // namespace
