/*
 * Checks that a live stream is listed under whatever follows the last slash of the played path.
 */
#include "host/audio_output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

TEST(LiveStreamName, IsThePlayedFilesNameOrElseTheProgramsOwn) {
    // glibc takes this from argv[0], so the fallback expected where nothing follows the slash, as
    // in "folder/", holds whatever the test binary is called.
    const std::string program = program_invocation_short_name;
    const struct {
        const char* played_file;
        std::string listed_as;
    } cases[] = {{"tune.snd", "tune.snd"},
                 {"examples/greensleeves.snd", "greensleeves.snd"},
                 {"/dev/stdin", "stdin"},
                 {"./a tune with spaces.snd", "a tune with spaces.snd"},
                 {"", program},
                 {"folder/", program}};
    for (const auto& c : cases)
        EXPECT_EQ(host::liveStreamName(c.played_file), c.listed_as) << c.played_file;
}

}  // namespace
