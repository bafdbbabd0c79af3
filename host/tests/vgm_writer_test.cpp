/*
 * Feeds register writes at chosen emulated times into VgmLog and VgmFile and checks the bytes that
 * come out. Tests of the command stream hand the file to parseVgm, which lists writes as "sample
 * reg=value", the sample in decimal and the rest in hex; others read header fields, compare raw
 * wait bytes or call the conversion functions directly. An empty parsed.error is asserted first,
 * because the reader returns early on trouble and leaves its results partial. The VgmFile tests
 * work on real paths, one of them Linux's /dev/full.
 */
#include "host/vgm_writer.h"

#include "host/tests/vgm_reader.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

namespace host {
namespace {

using vgm_reader::le32;
using vgm_reader::ParsedVgm;
using vgm_reader::parseVgm;

constexpr machine::Nanoseconds kMs = 1'000'000;

TEST(VgmLog, HeaderFieldsDescribeAnOpl2LogOfVersion151) {
    VgmLog log;
    log.registerWritten(0, 0x01, 0x20);
    log.registerWritten(18 * kMs, 0xB0, 0x32);
    std::vector<uint8_t> file = log.fileBytes(36 * kMs, "tune.snd");

    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "Vgm ");
    // Header offsets count from the field that holds them, hence the 4 taken off here and the 0x34
    // added below.
    EXPECT_EQ(le32(file, 0x04), file.size() - 4);
    EXPECT_GE(le32(file, 0x08), 0x151u);
    EXPECT_EQ(le32(file, 0x18), 1588u);  // 36 ms at 44100 Hz
    EXPECT_EQ(le32(file, 0x34) + 0x34, kVgmHeaderSize);
    EXPECT_EQ(le32(file, 0x50), 3579545u);
    EXPECT_EQ(le32(file, 0x1C), 0u) << "no loop";
    // Every other chip clock stays 0, so a player sets up the OPL2 alone.
    for (size_t clock_at : {0x0C, 0x10, 0x2C, 0x30, 0x38, 0x40, 0x44, 0x48, 0x4C, 0x54, 0x58, 0x5C,
                            0x60, 0x64, 0x68, 0x6C, 0x70, 0x74}) {
        EXPECT_EQ(le32(file, clock_at), 0u) << "clock at 0x" << std::hex << clock_at;
    }
    ParsedVgm parsed = parseVgm(file);
    ASSERT_EQ(parsed.error, "");
    // The second write, at 793.8 samples, falls on 794; a closing wait of 794 more reaches the
    // 1588 in the header.
    EXPECT_EQ(parsed.writes, (std::vector<std::string>{"0 1=20", "794 B0=32"}));
    EXPECT_EQ(parsed.samples, 1588);
    EXPECT_EQ(parsed.title, u"tune.snd");
    // Ten empty strings, not none: the tag keeps its eleven entries even when just the title is
    // filled in.
    EXPECT_EQ(parsed.other_tag_strings, std::vector<std::u16string>(10));
}

TEST(VgmLog, WritesKeepTheirOrderAndAbsoluteTimeWithoutDrift) {
    VgmLog log;
    std::vector<std::string> expected;
    // 18 ms is 793.8 samples: placing each pass from its own time gives 794, 794, 793 ...
    // steps; adding rounded steps would drift by a sample every five passes.
    for (int pass = 0; pass < 2000; ++pass) {
        machine::Nanoseconds at = pass * 18 * kMs;
        // The register cycles through A0, A1 and A2 and the value is the low byte of the pass, so
        // a lost or swapped write shows up in the comparison.
        auto reg = static_cast<uint8_t>(0xA0 + pass % 3);
        log.registerWritten(at, reg, static_cast<uint8_t>(pass));
        log.registerWritten(at, 0xB0, 0x20);  // the same instant: no wait between
        // Works in tenths of a sample; adding 5 before the division rounds to the nearest. Pass 3
        // gives (23814 + 5) / 10 = 2381, where three steps of 794 would give 2382.
        int64_t sample = (pass * 7938 + 5) / 10;
        std::ostringstream a, b;
        a << sample << ' ' << std::hex << std::uppercase << int{reg} << '=' << (pass & 0xFF);
        b << sample << " B0=20";
        expected.push_back(a.str());
        expected.push_back(b.str());
    }
    ParsedVgm parsed = parseVgm(log.fileBytes(2000 * 18 * kMs, "t"));
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.writes, expected);
    // The last write is at pass 1999, so the final 18 ms come from the closing wait.
    EXPECT_EQ(parsed.samples, 2000 * 7938 / 10);
    EXPECT_EQ(log.writeCount(), 4000u);
}

TEST(VgmLog, SampleTimesRoundToTheNearestSample) {
    struct Case {
        machine::Nanoseconds at;
        int64_t sample;
    };
    // Half a sample is about 11'337.9 ns, between the second and third cases. The 25 h case comes
    // to 3,969,022,050 samples, more than a signed 32-bit count holds.
    const Case cases[] = {
        {0, 0},
        {11'337, 0},      // 0.49997 samples
        {11'338, 1},      // 0.50001 samples
        {kMs, 44},        // 44.1
        {18 * kMs, 794},  // 793.8
        {1'000'000'000, 44100},
        {int64_t{90'000} * 1'000'000'000 + 500 * kMs, int64_t{90'000} * 44100 + 22050},  // 25 h
    };
    for (const Case& c : cases)
        EXPECT_EQ(vgmSampleAt(c.at), c.sample) << "at " << c.at << " ns";
}

// The waits between writes, as the log encodes them.
std::vector<uint8_t> waitBytes(int64_t samples) {
    VgmLog log;
    // The division rounds down and can land just short of the sample. The extra nanosecond is far
    // too small to reach the next one: 1 sample gives 22'675 + 1 ns.
    machine::Nanoseconds at = (samples * 1'000'000'000) / 44100 + 1;  // rounds to samples
    log.registerWritten(at, 0x01, 0x00);
    // Ending at the write's own time leaves no closing wait, so the slice returned holds just the
    // wait and the write.
    std::vector<uint8_t> file = log.fileBytes(at, "");
    size_t end_command_at = 0x14 + le32(file, 0x14) - 1;  // the 0x66 just before the tag
    return std::vector<uint8_t>(file.begin() + kVgmHeaderSize, file.begin() + end_command_at);
}

TEST(VgmLog, WaitsUseTheShortestCommands) {
    struct Case {
        int64_t samples;
        std::vector<uint8_t> bytes;  // up to and including the write
    };
    // 16 is the longest wait that fits the 0x70 range, 17 needs the 16-bit form, 65535 fills that
    // form and 65536 spills one sample into a second command. 794 is 0x031A, stored low byte
    // first.
    const Case cases[] = {
        {0, {0x5A, 0x01, 0x00}},
        {1, {0x70, 0x5A, 0x01, 0x00}},
        {16, {0x7F, 0x5A, 0x01, 0x00}},
        {17, {0x61, 0x11, 0x00, 0x5A, 0x01, 0x00}},
        {735, {0x62, 0x5A, 0x01, 0x00}},
        {882, {0x63, 0x5A, 0x01, 0x00}},
        {794, {0x61, 0x1A, 0x03, 0x5A, 0x01, 0x00}},
        {65535, {0x61, 0xFF, 0xFF, 0x5A, 0x01, 0x00}},
        {65536, {0x61, 0xFF, 0xFF, 0x70, 0x5A, 0x01, 0x00}},
        {65535 + 882, {0x61, 0xFF, 0xFF, 0x63, 0x5A, 0x01, 0x00}},
        {2 * 65535 + 100, {0x61, 0xFF, 0xFF, 0x61, 0xFF, 0xFF, 0x61, 0x64, 0x00, 0x5A, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(waitBytes(c.samples), c.bytes) << c.samples << " samples";
    }
}

TEST(VgmLog, TheEndIsNeverBeforeTheLastWrite) {
    VgmLog log;
    log.registerWritten(100 * kMs, 0x01, 0x20);
    // The requested end is sample 2205, but the write already lies at 4410, so the later of the
    // two has to win.
    ParsedVgm parsed = parseVgm(log.fileBytes(50 * kMs, "t"));
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.samples, 4410);
}

TEST(VgmLog, AnEmptyLogIsAValidFileOfItsLength) {
    VgmLog log;
    // With no writes, the whole second is closing wait.
    std::vector<uint8_t> file = log.fileBytes(1000 * kMs, "quiet.snd");
    ParsedVgm parsed = parseVgm(file);
    ASSERT_EQ(parsed.error, "");
    EXPECT_TRUE(parsed.writes.empty());
    EXPECT_EQ(parsed.samples, 44100);
    EXPECT_EQ(le32(file, 0x18), 44100u);
}

TEST(VgmLog, TheLimitLiesAtThe32BitSampleCount) {
    VgmLog log;
    // Rounded down, so it still rounds to sample 0xFFFFFFFF, about 27 hours in. A further
    // millisecond adds 44 samples and passes the limit.
    machine::Nanoseconds last_fitting = (int64_t{0xFFFFFFFF} * 1'000'000'000) / 44100;
    EXPECT_FALSE(log.wouldPassLimit(last_fitting));
    EXPECT_TRUE(log.wouldPassLimit(last_fitting + 1'000'000));
}

TEST(VgmTitle, Utf8BecomesUtf16WithMalformedBytesReplaced) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    // The literal around FF is split because a hex escape swallows following hex digits, and b is
    // one. After a rejected lead byte decoding resumes one byte later, so the overlong pair gives
    // two replacements and the surrogate three.
    const Case cases[] = {
        {"tune.snd", u"tune.snd"},
        {"t\xC3\xBCne", u"t\u00FCne"},        // two bytes
        {"\xE2\x99\xAA", u"\u266A"},          // three bytes
        {"\xF0\x9F\x8E\xB5", u"\U0001F3B5"},  // four bytes: a surrogate pair
        {"a\xFF"
         "b",
         u"a\uFFFD"
         "b"},                                    // not a lead byte
        {"\xC3", u"\uFFFD"},                      // cut short
        {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // a surrogate written out
        {"", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16) << c.utf8;
}

TEST(VgmFile, WritesTheLogWithTheTitleOnFinish) {
    const testsupport::TempDir dir("render_vgm");
    std::string path = dir.file("log.vgm");
    std::string error;
    auto vgm = VgmFile::create(path, "m\xC3\xBCsic.snd", error);
    ASSERT_TRUE(vgm) << error;
    vgm->log().registerWritten(0, 0xBD, 0x20);
    vgm->log().registerWritten(18 * kMs, 0xB2, 0x31);
    ASSERT_TRUE(vgm->finish(54 * kMs, error)) << error;

    ParsedVgm parsed = parseVgm(testsupport::readBytes(path));
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.writes, (std::vector<std::string>{"0 BD=20", "794 B2=31"}));
    EXPECT_EQ(parsed.samples, 2381);  // 54 ms: 2381.4
    EXPECT_EQ(parsed.title, u"m\u00FCsic.snd");
}

TEST(VgmFile, AMissingFolderFailsBeforeAnythingIsLogged) {
    const testsupport::TempDir dir("render_vgm");
    std::string path = dir.file("missing/log.vgm");
    std::string error;
    // The subfolder is never made, so the failure has to come from create itself.
    EXPECT_FALSE(VgmFile::create(path, "t", error));
    EXPECT_EQ(error, "cannot create " + path + ": No such file or directory");
}

TEST(VgmFile, AFullDiskFailsAtFinishAndKeepsTheDevice) {
    std::string error;
    // /dev/full opens normally but refuses writes for lack of space, so the error appears only at
    // finish.
    auto vgm = VgmFile::create("/dev/full", "t", error);
    ASSERT_TRUE(vgm) << error;
    vgm->log().registerWritten(0, 0x01, 0x20);
    EXPECT_FALSE(vgm->finish(18 * kMs, error));
    EXPECT_EQ(error, "cannot write /dev/full: No space left on device");
    struct stat info {};
    // A failed finish must not remove a path that is a device.
    EXPECT_EQ(stat("/dev/full", &info), 0);
}

}  // namespace
}  // namespace host
