#include "midi/scorewright.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "midi/as_played.h"
#include "midi/convert.h"
#include "midi/midi_output.h"
#include "signals/stop_signals.h"
#include "signals/write_signals.h"
#include "tunefile/tunefile.h"
#include "version.h"
#include "wholefile/file_identity.h"
#include "wholefile/standard_output.h"
#include "wholefile/whole_file.h"

namespace {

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
    "  --as-played  before the two names: the tune as play sounds it, a tune tick\n"
    "               18 ms (576000 us a quarter note), each tone at play's pitch (the\n"
    "               nearest key, with a pitch bend where that is off by over 5 cents)\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Example: scorewright --as-played tune.snd tune.mid\n"
    "\n"
    "Says \"ok !\" and exits 0 when the file is written; any error is one line and exit 1.\n"
    "See scorewright(1).\n";

// Standard output, unless the MIDI file goes there: then the messages keep out of it.
std::FILE* messages = stdout;

// Flushed at once, while a write error is still reported rather than fatal.
void say(const char* message) {
    std::fputs(message, messages);
    std::fflush(messages);
}

int fail(const char* message) {
    say(message);
    return EXIT_FAILURE;
}

enum class LoadResult { loaded, open_failed, read_failed };

LoadResult load_input(const char* path, std::optional<wholefile::FileIdentity>& identity) {
    FILE* input = std::fopen(path, "rb");
    if (input == nullptr) {
        return LoadResult::open_failed;
    }
    identity = wholefile::identityOfDescriptor(fileno(input));
    snddata.assign(kReachableInputBytes, 0);
    const size_t size = std::fread(snddata.data(), 1, snddata.size(), input);
    const bool read_failed = std::ferror(input) != 0;
    std::fclose(input);
    snddata.resize(size);
    snddata.shrink_to_fit();
    return read_failed ? LoadResult::read_failed : LoadResult::loaded;
}

bool goes_to_standard_output(const std::string& path) {
    std::optional<wholefile::FileIdentity> output = wholefile::identityOfPath(path);
    return output && output == wholefile::identityOfDescriptor(STDOUT_FILENO);
}

// True when path is a regular file whose header describes a tune in it. Nothing else is
// opened, so a pipe's writer is never met by a reader here.
bool looks_like_a_tune(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    uint8_t header[kSndHeaderSize] = {};
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const bool read_whole = regular && read(fd, header, sizeof header) == sizeof header;
    close(fd);
    return read_whole && tuneHeaderProblem(header, static_cast<size_t>(info.st_size)).empty();
}

// Writes the finished image and puts the file in place; true when every step succeeded.
bool write_whole(wholefile::WholeFile& output, const midi_output& midi) {
    const size_t written = std::fwrite(midi.bytes.data(), 1, midi.bytes.size(), output.stream());
    int error_number = 0;
    const bool committed = output.commit(error_number);
    return written == midi.bytes.size() && committed;
}

// Takes --as-played when it is the first argument, as if it were not there. There it could
// only have named a tune file called so, which is still reached as ./--as-played; after the
// names it stays an extra argument, ignored as ever.
bool take_as_played(int& argc, char**& argv) {
    if (argc < 2 || std::string_view(argv[1]) != "--as-played") {
        return false;
    }
    --argc;
    ++argv;
    return true;
}

}  // namespace

int scorewright_main(int argc, char** argv) {
    // Only as the one argument; with a second one they are file names like any other.
    const std::string_view only = argc == 2 ? argv[1] : "";
    if (only == "--help") {
        std::fputs(kHelp, stdout);
        return wholefile::standardOutputWritten("scorewright") ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    if (only == "--version") {
        std::printf("scorewright %s\n", kProjectVersion);
        return wholefile::standardOutputWritten("scorewright") ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    const bool as_played = take_as_played(argc, argv);
    if (argc < 3) {
        return fail("scorewright <sndfile> <midifile>\n");
    }
    const std::string output_path = argv[2];
    if (goes_to_standard_output(output_path)) {
        messages = stderr;
    }
    std::optional<wholefile::FileIdentity> input_identity;
    switch (load_input(argv[1], input_identity)) {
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
        // The names swapped (scorewright song.mid tune.snd) would put MIDI over the tune.
        if (looks_like_a_tune(output_path)) {
            std::fprintf(stderr,
                         "scorewright: will not write over %s, which looks like an SND tune, "
                         "while %s does not (are the names swapped?)\n",
                         output_path.c_str(), argv[1]);
            return fail("Error opening output !\n");
        }
    }

    // Writing the tune's own file (by any of its names) would destroy it.
    if (input_identity && input_identity == wholefile::identityOfPath(output_path)) {
        return fail("Error opening output !\n");
    }

    // A reader that has gone away or a file-size limit must give a write error, not end the
    // program unannounced. A stop signal is acted on before the file is put in place; a
    // second one, or one during a write into a pipe, ends the program at once, without its
    // temporary file. Nothing here sleeps in poll(), so no wake-up pipe takes descriptors.
    const signals::WriteSignalsIgnored write_signals;
    const signals::StopSignals stop_signals(signals::StopSignals::Waking::None);
    int error_number = 0;
    std::unique_ptr<wholefile::WholeFile> output =
        wholefile::WholeFile::open(output_path, error_number);
    if (!output) {
        return fail("Error opening output !\n");
    }

    midi_output midi;
    if (as_played) {
        write_midi_as_played(midi);
    } else {
        write_midi(midi);
    }
    if (const int signal_number = stop_signals.stoppingSignal()) {
        output->discard();
        signals::dieBySignal(signal_number);
    }
    if (!write_whole(*output, midi)) {
        return fail("Error writing output !\n");  // nothing half-written is left
    }
    say("ok !\n");
    return EXIT_SUCCESS;
}
