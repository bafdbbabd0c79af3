#include "play/entry/render_to_file.h"

#include "host/file_machine.h"
#include "host/register_fade.h"
#include "host/sound_file.h"
#include "host/sounding_notes.h"
#include "host/status_line.h"
#include "host/vgm_writer.h"
#include "play/entry/machine_settings.h"
#include "play/sequencer.h"
#include "play/tune_length.h"
#include "play/tune_run.h"
#include "signals/stop_signals.h"
#include "signals/write_signals.h"
#include "wholefile/whole_file.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <new>

namespace {

void report(const std::string& message) {
    std::fprintf(stderr, "play: %s\n", message.c_str());
}

// The end of a render on the file machine: the output is finished (or found wanting) once
// the tune is over.
class FileRun : public TuneRunOutput {
public:
    FileRun(host::FileMachine& pc, host::StatusLine& status, const std::string& path)
        : pc_(pc), status_(status), path_(wholefile::displayName(path)) {}

    int stoppingSignal() const override { return pc_.stoppingSignal(); }
    void abandon() override { status_.clear(); }

protected:
    // What became of a render that got as far as finishing its file: an error (then the file
    // is gone), or a format limit that ended the tune early, which a stop signal makes moot.
    int outcome(bool finished, const std::string& error, bool cut_short) const {
        if (!finished) {
            report(error);
            return EXIT_FAILURE;
        }
        if (cut_short && pc_.stoppingSignal() == 0) {
            report(path_ + " reached the largest size its format holds; it ends at " +
                   host::formatPlayTime(pc_.now()));
            return EXIT_FAILURE;
        }
        return 0;
    }

    host::FileMachine& pc_;
    host::StatusLine& status_;
    const std::string path_;  // as messages name it
};

class SoundFileRun final : public FileRun {
public:
    SoundFileRun(host::FileMachine& pc, host::StatusLine& status, const std::string& path,
                 host::SoundFile& sound)
        : FileRun(pc, status, path), sound_(sound) {}

    int finish() override {
        pc_.finishAudio();  // the file ends with the last pass, with no tail
        status_.clear();
        const bool cut_short = sound_.limitReached();
        std::string error;
        const bool finished = sound_.finish(error);
        return outcome(finished, error, cut_short);
    }

private:
    host::SoundFile& sound_;
};

class VgmRun final : public FileRun {
public:
    VgmRun(host::FileMachine& pc, host::StatusLine& status, const std::string& path,
           host::VgmFile& vgm, const bool& limit_reached)
        : FileRun(pc, status, path), vgm_(vgm), limit_reached_(limit_reached) {}

    int finish() override {
        status_.clear();
        std::string error;
        const bool finished = vgm_.finish(pc_.now(), error);
        return outcome(finished, error, limit_reached_);
    }

private:
    host::VgmFile& vgm_;
    const bool& limit_reached_;  // set by the stop condition
};

// set_up_stop: the stop signals watched while the render was set up; one noted there stops
// the render at its first pass.
RunEnd renderSound(std::FILE* SNDFile, const RenderRequest& request, formats::OutputFormat format,
                   machine::Nanoseconds total, const signals::StopSignals& set_up_stop) {
    std::string error;
    auto sound = host::SoundFile::create(request.output_path, format, machine::kOutputRateHz, error,
                                         request.sound_sample_limit);
    if (!sound) {
        report(error);
        return {EXIT_FAILURE};
    }
    host::FileMachine pc(sound.get());
    applyToMachine(request.settings, total, pc);
    pc.setStopCondition([&] { return sound->stopped() || set_up_stop.stoppingSignal() != 0; });
    host::StatusLine status(stderr, host::StatusLine::Mode::Render, total);
    host::SoundingNotes notes;
    pc.addRegisterWriteObserver(&notes);
    pc.addSpeakerObserver(&notes);
    const bool fm = request.settings.fm;
    status.setNoteSource([&](machine::Nanoseconds at) { return notes.namesAt(at, fm); });
    pc.setTimeListener([&](machine::Nanoseconds elapsed) { status.update(elapsed); });

    SoundFileRun run(pc, status, request.output_path, *sound);
    return runTune(pc, run, SNDFile, request.settings);
}

RunEnd renderVgm(std::FILE* SNDFile, const RenderRequest& request, machine::Nanoseconds total,
                 const signals::StopSignals& set_up_stop) {
    std::string error;
    auto vgm = host::VgmFile::create(request.output_path, lastPathComponent(request.tune_name),
                                     error, request.vgm_sample_limit);
    if (!vgm) {
        report(error);
        return {EXIT_FAILURE};
    }
    // A register log needs no audio at all; a fade goes into it as level writes.
    host::FileMachine pc(nullptr);
    applyToMachine(request.settings, total, pc);
    host::RegisterFade fade(vgm->log(), fadeStartNs(request.settings, total), total);
    const bool fades = request.settings.fade_ns > 0;
    if (fades) {
        pc.addRegisterWriteObserver(&fade);
    } else {
        pc.addRegisterWriteObserver(&vgm->log());
    }
    host::SoundingNotes notes;
    pc.addRegisterWriteObserver(&notes);
    // Stopped while one more pass and the closing key-offs and reset still fit: their writes
    // take no time, the pass its wait and a few clock reads. Two passes leave room to spare.
    constexpr machine::Nanoseconds kClosingRoom_ns =
        2 * delNum * machine::kNanosecondsPerMillisecond;
    bool limit_reached = false;
    pc.setStopCondition([&] {
        limit_reached = limit_reached || vgm->log().wouldPassLimit(pc.now() + kClosingRoom_ns);
        return limit_reached || set_up_stop.stoppingSignal() != 0;
    });
    host::StatusLine status(stderr, host::StatusLine::Mode::Render, total);
    status.setNoteSource([&](machine::Nanoseconds at) { return notes.namesAt(at, true); });
    pc.setTimeListener([&](machine::Nanoseconds elapsed) {
        if (fades)
            fade.timePassed(elapsed);
        status.update(elapsed);
    });

    VgmRun run(pc, status, request.output_path, *vgm, limit_reached);
    return runTune(pc, run, SNDFile, request.settings);
}

RunEnd renderFormat(std::FILE* SNDFile, const RenderRequest& request, bool register_log,
                    formats::OutputFormat format, machine::Nanoseconds total,
                    const signals::StopSignals& set_up_stop) {
    try {
        if (register_log)
            return renderVgm(SNDFile, request, total, set_up_stop);
        return renderSound(SNDFile, request, format, total, set_up_stop);
    } catch (const std::bad_alloc&) {
        report("out of memory");
        return {EXIT_FAILURE};
    } catch (const std::exception& failure) {
        // The output was discarded as it went out of scope: nothing half-made is left.
        report(failure.what());
        return {EXIT_FAILURE};
    }
}

}  // namespace

RunEnd renderTune(const TuneImage& tune, const RenderRequest& request) {
    formats::OutputFormat format{};
    std::string error;
    if (!checkRenderRequest(request, format, error)) {
        report(error);
        return {EXIT_FAILURE};
    }
    const bool register_log = formats::infoOf(format).holds == formats::Holds::RegisterLog;
    if (register_log && request.settings.speaker) {
        report("note: " + wholefile::displayName(request.output_path) +
               " records the FM chip only; the PC speaker is not in it");
    }
    const machine::Nanoseconds total = runLengthNs(tune, request.settings);
    const TuneStream stream = openTuneStream(tune);
    if (!stream) {
        report("cannot read the tune " + request.tune_name);
        return {EXIT_FAILURE};
    }
    const signals::WriteSignalsIgnored write_signals;  // a failed write is reported instead
    // Watched before the output exists: a stop signal that comes while the render is set
    // up stops it at its first pass, as one later on stops it at the current pass; then it
    // is the signal to die of.
    const signals::StopSignals set_up_stop(signals::StopSignals::Waking::None);
    RunEnd end = renderFormat(stream.get(), request, register_log, format, total, set_up_stop);
    if (end.stopping_signal == 0 && set_up_stop.stoppingSignal() != 0) {
        end.stopping_signal = set_up_stop.stoppingSignal();
        end.exit_status = signals::exitStatusForSignal(end.stopping_signal);
    }
    return end;
}
