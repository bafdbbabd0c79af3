#include "play/render.h"

#include "host/file_machine.h"
#include "host/sound_file.h"
#include "host/status_line.h"
#include "host/vgm_writer.h"
#include "platform/machine.h"
#include "play/sequencer.h"
#include "play/soundcard.h"
#include "play/tune_length.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>

namespace {

constexpr int kExitFailure = 1;

void report(const std::string& message) {
    std::fprintf(stderr, "play: %s\n", message.c_str());
}

std::string lastPathComponent(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

// Writing the output would truncate the tune before it is read.
bool outputIsTheTune(std::FILE* SNDFile, const std::string& outputPath) {
    struct stat tune {
    }, output{};
    return fstat(fileno(SNDFile), &tune) == 0 && stat(outputPath.c_str(), &output) == 0 &&
           tune.st_dev == output.st_dev && tune.st_ino == output.st_ino;
}

// The same steps as live play, on the file machine.
void playOn(host::FileMachine& pc, std::FILE* SNDFile) {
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
    std::string error;
};

RunEnd result(const Outcome& outcome, const host::FileMachine& pc, const std::string& path) {
    const int signal_number = pc.stoppingSignal();
    if (!outcome.finished) {
        report(outcome.error);
        // A stop signal still ends the program by that signal: a shell loop must stop too.
        if (signal_number != 0)
            return {host::exitStatusForSignal(signal_number), signal_number};
        return {kExitFailure};
    }
    if (signal_number != 0)
        return {host::exitStatusForSignal(signal_number), signal_number};
    if (outcome.cut_short) {
        report(path + " reached the largest size its format holds; it ends at " +
               host::formatPlayTime(pc.now()));
        return {kExitFailure};
    }
    return {0};
}

RunEnd renderSound(std::FILE* SNDFile, const RenderRequest& request, RenderFormat format,
                   machine::Nanoseconds total) {
    std::string error;
    auto sound = host::SoundFile::create(request.outputPath,
                                         format == RenderFormat::Wav ? host::SoundFileFormat::Wav
                                                                     : host::SoundFileFormat::Flac,
                                         machine::kOutputRateHz, error, request.soundSampleLimit);
    if (!sound) {
        report(error);
        return {kExitFailure};
    }
    host::FileMachine pc(sound.get());
    pc.setStopCondition([&] { return sound->stopped(); });
    host::StatusLine status(stderr, host::StatusLine::Mode::Render, total);
    pc.setTimeListener([&](machine::Nanoseconds elapsed) { status.update(elapsed); });
    playOn(pc, SNDFile);
    pc.finishAudio();  // the file ends with the last pass, with no tail
    status.clear();

    Outcome outcome;
    outcome.cut_short = sound->limitReached();
    outcome.finished = sound->finish(outcome.error);
    return result(outcome, pc, request.outputPath);
}

RunEnd renderVgm(std::FILE* SNDFile, const RenderRequest& request, machine::Nanoseconds total) {
    std::string error;
    auto vgm =
        host::VgmFile::create(request.outputPath, lastPathComponent(request.tuneName), error);
    if (!vgm) {
        report(error);
        return {kExitFailure};
    }
    host::FileMachine pc(nullptr);  // a register log needs no audio at all
    pc.setRegisterWriteObserver(&vgm->log());
    pc.setStopCondition([&] { return vgm->log().wouldPassLimit(pc.now()); });
    host::StatusLine status(stderr, host::StatusLine::Mode::Render, total);
    pc.setTimeListener([&](machine::Nanoseconds elapsed) { status.update(elapsed); });
    playOn(pc, SNDFile);
    status.clear();

    Outcome outcome;
    outcome.cut_short = vgm->log().wouldPassLimit(pc.now());
    outcome.finished = vgm->finish(pc.now(), outcome.error);
    return result(outcome, pc, request.outputPath);
}

}  // namespace

bool chooseRenderFormat(const RenderRequest& request, RenderFormat& format, std::string& error) {
    std::string extension = lowerCaseExtension(request.outputPath);
    if (extension == ".wav") {
        format = RenderFormat::Wav;
    } else if (extension == ".flac") {
        format = RenderFormat::Flac;
    } else if (extension == ".vgm") {
        format = RenderFormat::Vgm;
    } else {
        error = "cannot tell the format of " + request.outputPath +
                ": give it a name ending in .wav, .flac or .vgm";
        return false;
    }
    if (format == RenderFormat::Vgm && !request.adlibPlay) {
        error = "a VGM file holds the FM chip only, so -s alone leaves " + request.outputPath +
                " nothing to hold: add -a, or write .wav or .flac";
        return false;
    }
    return true;
}

RunEnd renderTune(std::FILE* SNDFile, const RenderRequest& request) {
    RenderFormat format{};
    std::string error;
    if (!chooseRenderFormat(request, format, error)) {
        report(error);
        return {kExitFailure};
    }
    if (outputIsTheTune(SNDFile, request.outputPath)) {
        report("will not write " + request.outputPath + " over the tune it plays");
        return {kExitFailure};
    }
    if (format == RenderFormat::Vgm && request.speakerPlay) {
        report("note: " + request.outputPath +
               " records the FM chip only; the PC speaker is not in it");
    }
    adlibPlay = request.adlibPlay;
    speakerPlay = request.speakerPlay;
    const machine::Nanoseconds total = tuneLength_ns(SNDFile);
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
