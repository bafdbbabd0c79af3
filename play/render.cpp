/*
 * Renders an open tune into a file by running the live play code on a host::FileMachine.
 * renderTune checks the request, sets the shared adlibPlay and speakerPlay, measures the tune and
 * hands over to renderSound or renderVgm. Both create the output first, connect it to a machine
 * with a stop condition and a status line, play through playOn, and then finish the file. What
 * happened travels in an Outcome to result, which turns it into messages and an exit status.
 */
#include "play/render.h"

#include "host/file_machine.h"
#include "host/sound_file.h"
#include "host/sounding_notes.h"
#include "host/status_line.h"
#include "host/vgm_writer.h"
#include "platform/machine.h"
#include "play/sequencer.h"
#include "play/soundcard.h"
#include "play/tune_length.h"
#include "signals/write_signals.h"
#include "wholefile/whole_file.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <iterator>
#include <memory>

namespace {

constexpr int kExitFailure = 1;

void report(const std::string& message) {
    std::fprintf(stderr, "play: %s\n", message.c_str());
}

// A path without a slash comes back whole; one that ends in a slash gives an empty string.
std::string lastPathComponent(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Looks at the last component alone, so a dot in a directory name does not count: "a.b/tune" gives
// "", "out/Tune.WAV" gives ".wav". A name whose one dot comes first, such as ".wav", has no
// extension either.
std::string lowerCaseExtension(const std::string& path) {
    std::string name = lastPathComponent(path);
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0)
        return "";
    std::string extension = name.substr(dot);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// The output is the tune's own file, by whichever name: writing it would replace the tune.
bool outputIsTheTune(const RenderRequest& request) {
    // Without a tuneFile, as for a tune from a pipe, this is false before the path is looked up.
    return request.tuneFile && request.tuneFile == wholefile::identityOfPath(request.outputPath);
}

// The same steps as live play, on the file machine.
void playOn(host::FileMachine& pc, std::FILE* SNDFile) {
    // The installed machine is a plain pointer to a local of the caller, so it is taken out again
    // on both ways out; otherwise the platform would keep pointing at a destroyed object.
    platform::installMachine(&pc);
    try {
        if (adlibPlay)
            initSoundcard();
        playTune(SNDFile);
    } catch (...) {
        platform::installMachine(nullptr);
        throw;
    }
    platform::installMachine(nullptr);
}

// What became of a render that got as far as playing.
struct Outcome {
    bool finished = false;   // the file is complete and closed
    bool cut_short = false;  // a format limit ended the tune early
    // Filled by the output's finish() and reported when finished is false.
    std::string error;
};

// The order of the tests sets the priority. A failure to finish is reported even when a signal
// came too, and a signal outranks cut_short, so a render that was both stopped and cut short ends
// by the signal without the size message.
RunEnd result(const Outcome& outcome, const host::FileMachine& pc, const std::string& path) {
    const int signal_number = pc.stoppingSignal();
    if (!outcome.finished) {
        report(outcome.error);
        // A stop signal still ends the program by that signal: a shell loop must stop too.
        if (signal_number != 0)
            return {signals::exitStatusForSignal(signal_number), signal_number};
        return {kExitFailure};
    }
    if (signal_number != 0)
        return {signals::exitStatusForSignal(signal_number), signal_number};
    if (outcome.cut_short) {
        report(path + " reached the largest size its format holds; it ends at " +
               host::formatPlayTime(pc.now()));
        return {kExitFailure};
    }
    return {0};
}

host::SoundFileFormat soundFileFormat(RenderFormat format) {
    switch (format) {
    case RenderFormat::Flac: return host::SoundFileFormat::Flac;
    case RenderFormat::Vorbis: return host::SoundFileFormat::Vorbis;
    case RenderFormat::Opus: return host::SoundFileFormat::Opus;
    case RenderFormat::Mp3: return host::SoundFileFormat::Mp3;
    // renderTune sends Vgm to renderVgm, so what lands here is Wav.
    default: return host::SoundFileFormat::Wav;
    }
}

RunEnd renderSound(std::FILE* SNDFile, const RenderRequest& request, RenderFormat format,
                   machine::Nanoseconds total) {
    std::string error;
    auto sound = host::SoundFile::create(request.outputPath, soundFileFormat(format),
                                         machine::kOutputRateHz, error, request.soundSampleLimit);
    if (!sound) {
        report(error);
        return {kExitFailure};
    }
    host::FileMachine pc(sound.get(), wholefile::removePendingTemporaryFile);
    pc.setStopCondition([&] { return sound->stopped(); });
    host::StatusLine status(stderr, host::StatusLine::Mode::Render, total);
    host::SoundingNotes notes;
    pc.setRegisterWriteObserver(&notes);
    pc.setSpeakerObserver(&notes);
    status.setNoteSource([&](machine::Nanoseconds at) { return notes.namesAt(at, adlibPlay); });
    pc.setTimeListener([&](machine::Nanoseconds elapsed) { status.update(elapsed); });
    playOn(pc, SNDFile);
    pc.finishAudio();  // the file ends with the last pass, with no tail
    // Cleared before result() can report, so that a message starts on a line of its own.
    status.clear();

    Outcome outcome;
    // Reaching the limit is separate from failing: a file cut short can still finish properly, and
    // result() then says where it ends and returns 1.
    outcome.cut_short = sound->limitReached();
    outcome.finished = sound->finish(outcome.error);
    return result(outcome, pc, request.outputPath);
}

RunEnd renderVgm(std::FILE* SNDFile, const RenderRequest& request, machine::Nanoseconds total) {
    std::string error;
    auto vgm = host::VgmFile::create(request.outputPath, lastPathComponent(request.tuneName), error,
                                     request.vgmSampleLimit);
    if (!vgm) {
        report(error);
        return {kExitFailure};
    }
    // A register log needs no audio at all.
    host::FileMachine pc(nullptr, wholefile::removePendingTemporaryFile);
    // The notes object is the register observer and is given the log, so the chip writes reach the
    // log through it. No speaker observer is set, since the log has no place for the speaker.
    host::SoundingNotes notes(&vgm->log());
    pc.setRegisterWriteObserver(&notes);
    // Stopped while one more pass and the closing key-offs and reset still fit: their writes
    // take no time, the pass its wait and a few clock reads. Two passes leave room to spare.
    constexpr machine::Nanoseconds kClosingRoom_ns = 2 * delNum * 1'000'000;
    bool limit_reached = false;
    pc.setStopCondition([&] {
        // Latches: once true it stays true and the log is not asked again. The same flag becomes
        // cut_short after playing.
        limit_reached = limit_reached || vgm->log().wouldPassLimit(pc.now() + kClosingRoom_ns);
        return limit_reached;
    });
    host::StatusLine status(stderr, host::StatusLine::Mode::Render, total);
    // True stands in for adlibPlay here, because chooseRenderFormat refuses a VGM without it.
    status.setNoteSource([&](machine::Nanoseconds at) { return notes.namesAt(at, true); });
    pc.setTimeListener([&](machine::Nanoseconds elapsed) { status.update(elapsed); });
    playOn(pc, SNDFile);
    status.clear();

    Outcome outcome;
    outcome.cut_short = limit_reached;
    outcome.finished = vgm->finish(pc.now(), outcome.error);
    return result(outcome, pc, request.outputPath);
}

}  // namespace

// An unknown extension leaves format untouched, but a VGM refused for lack of -a has already set
// it, so use format after a true result only.
bool chooseRenderFormat(const RenderRequest& request, RenderFormat& format, std::string& error) {
    static const struct {
        const char* extension;
        RenderFormat format;
    } kExtensions[] = {
        {".wav", RenderFormat::Wav},   {".flac", RenderFormat::Flac}, {".ogg", RenderFormat::Vorbis},
        {".opus", RenderFormat::Opus}, {".mp3", RenderFormat::Mp3},   {".vgm", RenderFormat::Vgm},
    };
    std::string extension = lowerCaseExtension(request.outputPath);
    const auto* known = std::find_if(std::begin(kExtensions), std::end(kExtensions),
                                     [&](const auto& entry) { return extension == entry.extension; });
    if (known == std::end(kExtensions)) {
        error = "cannot tell the format of " + request.outputPath +
                ": give it a name ending in .wav, .flac, .ogg, .opus, .mp3 or .vgm";
        return false;
    }
    format = known->format;
    if (format == RenderFormat::Vgm && !request.adlibPlay) {
        error = "a VGM file holds the FM chip only, so -s alone leaves " + request.outputPath +
                " nothing to hold: add -a, or write .wav, .flac, .ogg, .opus or .mp3";
        return false;
    }
    return true;
}

// Both refusals come before an output is created, so a refused request leaves an existing file of
// that name as it was.
RunEnd renderTune(std::FILE* SNDFile, const RenderRequest& request) {
    RenderFormat format{};
    std::string error;
    if (!chooseRenderFormat(request, format, error)) {
        report(error);
        return {kExitFailure};
    }
    if (outputIsTheTune(request)) {
        report("will not write " + request.outputPath + " over the tune it plays");
        return {kExitFailure};
    }
    // A remark, not a refusal: the render goes on with the chip's part.
    if (format == RenderFormat::Vgm && request.speakerPlay) {
        report("note: " + request.outputPath +
               " records the FM chip only; the PC speaker is not in it");
    }
    // playOn and the status line's note source read these globals rather than the request, so they
    // must be set before playing.
    adlibPlay = request.adlibPlay;
    speakerPlay = request.speakerPlay;
    const machine::Nanoseconds total = tuneLengthNs(SNDFile);
    // Lives until the function returns, so it covers creating, playing into and finishing the
    // file.
    const signals::WriteSignalsIgnored write_signals;  // a failed write is reported instead
    try {
        if (format == RenderFormat::Vgm)
            return renderVgm(SNDFile, request, total);
        return renderSound(SNDFile, request, format, total);
    } catch (const std::exception& failure) {
        // The output was discarded as it went out of scope: nothing half-made is left.
        report(failure.what());
        return {kExitFailure};
    }
}
