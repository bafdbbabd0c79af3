// play [-a] [-s] [-o FILE] tune.snd: plays a tune live on the emulated FM chip and/or PC
// speaker, or renders it into FILE (.wav, .flac, .ogg, .opus, .mp3 or .vgm).
#include "host/audio_output.h"
#include "host/live_machine.h"
#include "host/sounding_notes.h"
#include "host/status_line.h"
#include "play/command_line.h"
#include "play/entry/machine_settings.h"
#include "play/entry/render_to_file.h"
#include "play/run_end.h"
#include "play/sequencer.h"
#include "play/tune_image.h"
#include "play/tune_run.h"
#include "signals/stop_signals.h"
#include "tunefile/tunefile.h"
#include "wholefile/standard_output.h"
#include "wholefile/whole_file.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace {

// The end of live play: the tail is heard unless a key or a stop signal stopped the tune.
class LiveRun final : public TuneRunOutput {
public:
    LiveRun(host::LiveMachine& live, host::StatusLine& status_line)
        : live_(live), status_line_(status_line) {}

    int stoppingSignal() const override { return live_.stoppingSignal(); }

    int finish() override {
        // A key stays queued and a stop signal shows as one, so this tells how it ended.
        if (live_.keyWaiting()) {
            live_.stopNow();
        } else {
            live_.drain();  // ended by itself: the last pass fades out and the tail plays
        }
        return 0;
    }

    void abandon() override {
        try {
            live_.stopNow();
        } catch (const std::exception&) {
            // The machine failed again; the terminal is still restored when it is destroyed.
        }
        status_line_.clear();
    }

private:
    host::LiveMachine& live_;
    host::StatusLine& status_line_;
};

// Says so on standard error when the file's header cannot describe a tune in it; the file is
// played all the same.
void warnIfNotATune(const std::string& name, const TuneImage& tune) {
    const std::string problem = tuneHeaderProblem(tune.bytes.data(), tune.size);
    if (!problem.empty()) {
        std::fputs(notATuneWarning("play", name, problem).c_str(), stderr);
    }
}

RunEnd run(int argc, char** argv) {
    CommandLine command = parseCommandLine(argc, argv);
    if (!command.proceed) {
        std::fputs(command.message.c_str(), stdout);
        std::fputs(command.error.c_str(), stderr);
        if (!wholefile::standardOutputWritten("play"))
            return {EXIT_FAILURE};
        return {command.exitStatus};
    }
    const PlaySettings settings = command.options.settings();

    TuneImage tune;  // played from memory, so that a pipe plays like a file
    if (!loadTune(command.options.fileName, tune)) {
        // Standard output may be carrying the sound: then the message goes to standard error.
        std::FILE* messages =
            command.options.outputFile == wholefile::kStandardOutputName ? stderr : stdout;
        std::fprintf(messages, "Error opening file : %s\n", command.options.fileName.c_str());
        return {EXIT_FAILURE};
    }
    warnIfNotATune(command.options.fileName, tune);

    if (!command.options.outputFile.empty()) {
        RenderRequest request{command.options.fileName, command.options.outputFile, settings,
                              command.options.outputFormat};
        request.tune_file = tune.file;
        return renderTune(tune, request);
    }

    const TuneStream SNDFile = openTuneStream(tune);
    if (!SNDFile) {
        std::fprintf(stderr, "play: cannot read the tune %s\n", command.options.fileName.c_str());
        return {EXIT_FAILURE};
    }
    std::string reason;
    host::SoundingNotes notes;  // outlives the machine that reports to it
    std::unique_ptr<host::AudioOutput> audio =
        host::openAudioOutput(machine::kOutputRateHz, reason, command.options.fileName);
    std::unique_ptr<host::LiveMachine> live =
        audio ? host::openLiveMachine(std::move(audio), reason) : nullptr;
    if (!live) {
        std::fprintf(stderr, "play: %s\n", reason.c_str());
        return {EXIT_FAILURE};
    }
    const machine::Nanoseconds total = runLengthNs(tune, settings);
    applyToMachine(settings, total, *live);
    host::StatusLine status_line(stderr, host::StatusLine::Mode::Live, total);
    live->addRegisterWriteObserver(&notes);
    live->addSpeakerObserver(&notes);
    status_line.setNoteSource(
        [&](machine::Nanoseconds at) { return notes.namesAt(at, settings.fm); });
    live->setTimeListener([&](machine::Nanoseconds elapsed) { status_line.update(elapsed); });
    LiveRun live_run(*live, status_line);
    const RunEnd end = runTune(*live, live_run, SNDFile.get(), settings);
    status_line.clear();
    live.reset();  // restores the terminal
    return end;
}

}  // namespace

// Nothing is thrown past here: a failure is one line on standard error and status 1.
int main(int argc, char** argv) {
    try {
        const RunEnd end = run(argc, argv);
        if (end.stopping_signal != 0) {
            std::fflush(nullptr);  // a death skips the flush that exit() does
            signals::dieBySignal(end.stopping_signal);
        }
        return end.exit_status;
    } catch (const std::bad_alloc&) {
        std::fputs("play: out of memory\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "play: %s\n", error.what());
    } catch (...) {
        std::fputs("play: unexpected failure\n", stderr);
    }
    return EXIT_FAILURE;
}
