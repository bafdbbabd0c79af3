#include "midi/scorewright.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "midi/convert.h"
#include "midi/midi_output.h"
#include "tunefile/tunefile.h"
#include "version.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;

// Record positions are 16-bit and a record reads 4 bytes from its position, so no byte past
// this many can ever be converted; reading stops there, which also keeps an endless input
// such as /dev/zero from filling memory.
constexpr size_t kReachableInputBytes = 0xFFFF + 4;

const char* const kHelp =
    "Usage: scorewright <sndfile> <midifile>\n"
    "\n"
    "Converts an SND tune into a Standard MIDI File: format 1, one track and channel per\n"
    "part, 192 ticks per quarter note, no tempo (players use 120 beats a minute).\n"
    "The MIDI file may be a pipe or /dev/stdout.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Says \"ok !\" and exits 0 when the file is written; any error is one line and exit 1.\n"
    "See scorewright(1).\n";

int fail(const char* message) {
    std::fputs(message, stdout);
    return kExitFailure;
}

enum class LoadResult { loaded, open_failed, read_failed };

LoadResult load_input(const char* path) {
    FILE* input = std::fopen(path, "rb");
    if (input == nullptr) {
        return LoadResult::open_failed;
    }
    snddata.assign(kReachableInputBytes, 0);
    const size_t size = std::fread(snddata.data(), 1, snddata.size(), input);
    const bool read_failed = std::ferror(input) != 0;
    std::fclose(input);
    snddata.resize(size);
    snddata.shrink_to_fit();
    return read_failed ? LoadResult::read_failed : LoadResult::loaded;
}

bool is_regular_file(FILE* file) {
    struct stat status {};
    return fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
}

// Writes the finished image and closes the file; true when every step succeeded.
bool write_and_close(FILE* output, const midi_output& midi) {
    const size_t written = std::fwrite(midi.bytes.data(), 1, midi.bytes.size(), output);
    const bool flushed = std::fflush(output) == 0;
    const bool closed = std::fclose(output) == 0;
    return written == midi.bytes.size() && flushed && closed;
}

}  // namespace

int scorewright_main(int argc, char** argv) {
    // Only as the one argument; with a second one they are file names like any other.
    const std::string_view only = argc == 2 ? argv[1] : "";
    if (only == "--help") {
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    if (only == "--version") {
        std::printf("scorewright %s\n", kProjectVersion);
        return kExitOk;
    }
    if (argc < 3) {
        return fail("scorewright <sndfile> <midifile>\n");
    }
    switch (load_input(argv[1])) {
    case LoadResult::open_failed:
        return fail("Error opening input !\n");
    case LoadResult::read_failed:
        return fail("Error reading input !\n");
    case LoadResult::loaded:
        break;
    }
    if (snddata.size() < static_cast<size_t>(kSndHeaderSize)) {
        return fail("Input too short !\n");
    }
    const std::string problem = tuneHeaderProblem(snddata.data(), snddata.size());
    if (!problem.empty()) {
        std::fputs(notATuneWarning("scorewright", argv[1], problem).c_str(), stderr);
    }

    FILE* output = std::fopen(argv[2], "wb");
    if (output == nullptr) {
        return fail("Error opening output !\n");
    }
    // A reader that has gone away must give a write error, not end the program unannounced.
    std::signal(SIGPIPE, SIG_IGN);
    const bool regular = is_regular_file(output);

    midi_output midi;
    write_midi(midi);
    if (!write_and_close(output, midi)) {
        if (regular) {
            std::remove(argv[2]);  // no truncated file that looks like a finished one
        }
        return fail("Error writing output !\n");
    }
    std::fputs("ok !\n", stdout);
    return kExitOk;
}
