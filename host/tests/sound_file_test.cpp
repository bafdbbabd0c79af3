/*
 * Exercises the writing of 16-bit mono sound files, once as WAV and once as FLAC, and of the plain
 * output file with its own failure handling. A test creates a file, hands it samples and calls
 * finish(), which makes the file appear under its name or reports why it could not. Results are
 * then read back through libsndfile and compared with what was written. Failures are provoked with
 * /dev/full, a missing folder and a file size limit set in a child process.
 */
#include "host/sound_file.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace host {
namespace {

constexpr int kRateHz = 48000;

using testsupport::exists;
using testsupport::TempDir;

// A slow sine with a peak of 12000, well inside the 16-bit range. The values are the same on every
// call, so a test can compare them with what it reads back.
std::vector<int16_t> ramp(size_t count) {
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
        samples[i] =
            static_cast<int16_t>(std::lround(12000 * std::sin(0.01 * static_cast<double>(i))));
    }
    return samples;
}

// Sound that does not compress, so that a FLAC file grows as fast as a WAV.
std::vector<int16_t> noise(size_t count) {
    std::vector<int16_t> samples(count);
    uint32_t state = 12345;
    for (int16_t& sample : samples) {
        // The unsigned state wraps modulo 2^32 by design. The sample comes from the upper half
        // because the low bits of such a generator repeat after short periods.
        state = state * 1103515245 + 12345;
        sample = static_cast<int16_t>(state >> 16);
    }
    return samples;
}

struct ReadBack {
    bool opened = false;
    // libsndfile wants the format field to be zero when a file is opened for reading, hence the
    // braces.
    SF_INFO info{};
    std::vector<int16_t> samples;
};

// A file that cannot be opened comes back with opened false and no samples.
ReadBack readBack(const std::string& path) {
    ReadBack result;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &result.info);
    if (file == nullptr)
        return result;
    result.opened = true;
    result.samples.resize(static_cast<size_t>(result.info.frames));
    // Shrinks the vector to what was really read, so a file shorter than its header claims shows
    // up as a size mismatch.
    result.samples.resize(static_cast<size_t>(sf_read_short(
        file, result.samples.data(), static_cast<sf_count_t>(result.samples.size()))));
    sf_close(file);
    return result;
}

struct FormatCase {
    const char* name;
    formats::OutputFormat format;
    int major_format;
};

// GoogleTest finds this by its name and prints the case name in place of the raw bytes of the
// struct.
void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.name;
}

class SoundFileFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(SoundFileFormats, SamplesWrittenInPiecesReadBackExactly) {
    const FormatCase& c = GetParam();
    const TempDir dir("render_sound_file");
    std::string path = dir.file(std::string("exact.") + c.name);
    std::string error;
    auto file = SoundFile::create(path, c.format, kRateHz, error);
    ASSERT_TRUE(file) << error;
    std::vector<int16_t> samples = ramp(10007);
    // Uneven pieces, as the machine hands them over, one delay at a time.
    size_t written = 0;
    // The pieces add up to 5865, leaving 4142 for the last write. The empty piece must change
    // nothing.
    for (size_t piece : {864u, 1u, 0u, 5000u}) {
        file->writeSamples(samples.data() + written, piece);
        written += piece;
    }
    file->writeSamples(samples.data() + written, samples.size() - written);
    EXPECT_FALSE(file->stopped());
    EXPECT_EQ(file->samplesWritten(), 10007);
    ASSERT_TRUE(file->finish(error)) << error;

    ReadBack back = readBack(path);
    ASSERT_TRUE(back.opened) << sf_strerror(nullptr);
    // libsndfile packs the container and the sample encoding into one format word; the masks take
    // them apart.
    EXPECT_EQ(back.info.format & SF_FORMAT_TYPEMASK, c.major_format);
    EXPECT_EQ(back.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    EXPECT_EQ(back.info.samplerate, kRateHz);
    EXPECT_EQ(back.info.channels, 1);
    EXPECT_EQ(back.samples, samples);
}

TEST_P(SoundFileFormats, StopsAtTheSizeLimitAndLeavesAValidFile) {
    const FormatCase& c = GetParam();
    const TempDir dir("render_sound_file");
    std::string path = dir.file(std::string("limit.") + c.name);
    std::string error;
    // The last argument caps the file at 1000 samples.
    auto file = SoundFile::create(path, c.format, kRateHz, error, 1000);
    ASSERT_TRUE(file) << error;
    std::vector<int16_t> samples = ramp(400);
    file->writeSamples(samples.data(), 400);
    file->writeSamples(samples.data(), 400);
    EXPECT_FALSE(file->limitReached());
    file->writeSamples(samples.data(), 400);  // only 200 of these fit
    EXPECT_TRUE(file->limitReached());
    EXPECT_TRUE(file->stopped());
    file->writeSamples(samples.data(), 400);  // dropped
    EXPECT_EQ(file->samplesWritten(), 1000);
    ASSERT_TRUE(file->finish(error)) << error;

    ReadBack back = readBack(path);
    ASSERT_TRUE(back.opened);
    ASSERT_EQ(back.samples.size(), 1000u);
    // The first two writes fill 800 places, so the last 200 samples must be the start of the third
    // block.
    EXPECT_TRUE(std::equal(samples.begin(), samples.begin() + 200, back.samples.begin() + 800));
}

TEST_P(SoundFileFormats, AFullDiskFailsWithOneLineAndKeepsTheDevice) {
    const FormatCase& c = GetParam();
    std::string error;
    auto file = SoundFile::create("/dev/full", c.format, kRateHz, error);
    // The full device may already fail the creation or only a later write; both ways must end in
    // the same message.
    if (file) {
        std::vector<int16_t> samples = ramp(100000);
        file->writeSamples(samples.data(), samples.size());
        EXPECT_FALSE(file->finish(error));
    }
    EXPECT_EQ(error, "cannot write /dev/full: No space left on device");
    EXPECT_TRUE(exists("/dev/full"));  // not a regular file: never removed
}

TEST_P(SoundFileFormats, AMissingFolderFailsAtCreation) {
    const FormatCase& c = GetParam();
    const TempDir dir("render_sound_file");
    std::string path = dir.file("no_such_folder/out.") + c.name;
    std::string error;
    EXPECT_FALSE(SoundFile::create(path, c.format, kRateHz, error));
    EXPECT_EQ(error, "cannot create " + path + ": No such file or directory");
    EXPECT_FALSE(exists(path));
}

TEST_P(SoundFileFormats, AnUnfinishedFileNeverAppearsAndLeavesNothing) {
    const FormatCase& c = GetParam();
    const TempDir dir("render_sound_file");
    std::string path = dir.file(std::string("unfinished.") + c.name);
    std::string error;
    {
        auto file = SoundFile::create(path, c.format, kRateHz, error);
        ASSERT_TRUE(file) << error;
        std::vector<int16_t> samples = ramp(500);
        file->writeSamples(samples.data(), samples.size());
        EXPECT_FALSE(exists(path)) << "the file shows under its name before it is finished";
        // An empty name gives the folder itself. Something must be in it already, which shows that
        // the samples go to a temporary file beside the final one.
        EXPECT_FALSE(std::filesystem::is_empty(dir.file(""))) << "written nowhere";
    }
    // The file object was destroyed without finish(), and that alone must remove the temporary
    // file.
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(std::filesystem::is_empty(dir.file(""))) << "the temporary file was left";
}

// Runs in a child process: with the file size capped at 64 KiB, as a full disk would stop
// it, the render's failure must be reported and the half-written file removed.
[[noreturn]] void writePastTheFileSizeLimit(const std::string& path, formats::OutputFormat format) {
    // By default this signal kills the process when a write passes the limit. Ignored, the write
    // fails with an error instead, which is the path under test.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string error;
    auto file = SoundFile::create(path, format, kRateHz, error);
    // A separate exit code tells a failed creation from a failed check.
    if (!file)
        std::_Exit(2);
    // 400000 bytes of samples, about six times the 64 KiB allowed, and noise so that FLAC cannot
    // shrink them below it.
    std::vector<int16_t> samples = noise(200000);
    file->writeSamples(samples.data(), samples.size());
    // Must be read before finish(), to show that the failure was noticed while writing.
    bool stopped_early = file->stopped();
    bool finished = file->finish(error);
    bool reported = error == "cannot write " + path + ": File too large";
    // _Exit runs no destructors, so the missing file is not due to the cleanup of an abandoned
    // object.
    std::_Exit(stopped_early && !finished && reported && !exists(path) ? 0 : 1);
}

TEST_P(SoundFileFormats, AFailedWriteToARegularFileRemovesIt) {
    const FormatCase& c = GetParam();
    const TempDir dir("render_sound_file");
    std::string path = dir.file(std::string("too_big.") + c.name);
    // The size limit lasts as long as its process, so it has to be set in a child to spare the
    // tests that follow.
    EXPECT_EXIT(writePastTheFileSizeLimit(path, c.format), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SoundFileFormats,
    testing::Values(FormatCase{"wav", formats::OutputFormat::Wav, SF_FORMAT_WAV},
                    FormatCase{"flac", formats::OutputFormat::Flac, SF_FORMAT_FLAC}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST(SoundFile, TheWavLimitKeepsTheFileBelowFourGibibytes) {
    constexpr int64_t kHeaderRoom = 4096;
    // A WAV header stores sizes in 32 bits. At two bytes a sample, the data must leave 4096 bytes
    // for headers, and the next check keeps the limit within 8192 bytes of the maximum so that
    // little room is wasted.
    EXPECT_LE(kWavMaxSamples * 2 + kHeaderRoom, int64_t{0xFFFFFFFF});
    EXPECT_GT(kWavMaxSamples * 2, int64_t{0xFFFFFFFF} - 2 * kHeaderRoom);
}

TEST(OutputFile, AFailureIsKeptAndLaterCallsDoNothing) {
    std::string error;
    // Opening /dev/full succeeds; only data that reaches it fails.
    auto file = OutputFile::create("/dev/full", error);
    ASSERT_TRUE(file) << error;
    std::vector<uint8_t> block(1 << 20, 0x55);  // more than the buffer: reaches the device
    EXPECT_FALSE(file->write(block.data(), block.size()));
    EXPECT_TRUE(file->failed());
    // One byte would fit in the buffer, so this can fail only because the earlier failure is
    // remembered.
    EXPECT_FALSE(file->write(block.data(), 1));
    // finish() hands out the reason for the first failed write, even though other calls came in
    // between.
    EXPECT_FALSE(file->finish(error));
    EXPECT_EQ(error, "cannot write /dev/full: No space left on device");
}

}  // namespace
}  // namespace host
