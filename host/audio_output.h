#pragma once
// An audio device fed through a queue, as the live machine drives it: mono int16 samples
// are queued by the caller and taken by the device at its own pace, a buffer at a time.
// Each output is opened paused, so that the caller can pre-fill the queue before start();
// on failure its open() returns nullptr and a one-line reason.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace host {

class AudioOutput {
public:
    // What the caller plans its queue by; fixed once the device is open.
    struct Layout {
        int rate_hz = 0;
        // The device's own buffer, which lies between the queue and the speaker and still
        // plays after clear().
        int device_buffer_samples = 0;
        // How much the caller keeps queued beyond the device's buffer, so that a late
        // wake-up of its own on a busy machine leaves no gap.
        int reserve_samples = 0;
        // How much the queue holds before the device starts from empty, where an output
        // starts safely on less than the device's buffer and the reserve; 0: that much.
        int start_samples = 0;
    };

    virtual ~AudioOutput() = default;
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    virtual void queue(const int16_t* samples, size_t count) = 0;
    // Samples waiting in the queue, not yet taken by the device: what the caller plans its
    // refills by.
    virtual size_t queuedSamples() const = 0;
    // Samples still to be heard but for the device's buffer: the queue, and where the device
    // plays what it takes a while later (a sound server's sink), what it took and has not yet
    // played. What the caller counts the time being heard, and the end of a drain, by.
    virtual size_t unheardSamples() const { return queuedSamples(); }

    // Starts playback (once the queue is pre-filled); pause() stops taking samples.
    virtual void start() = 0;
    virtual void pause() = 0;
    // Drops everything still queued and pauses: what the device holds is all that is heard.
    virtual void clear() = 0;
    // Nothing more will be queued until clear(): an output that can tell when the device has
    // played its last sample counts what is queued down to that moment, not by an estimate.
    virtual void finishQueue() {}

    bool started() const { return started_; }
    const Layout& layout() const { return layout_; }
    int rateHz() const { return layout_.rate_hz; }

protected:
    explicit AudioOutput(const Layout& layout) : layout_(layout) {}
    void noteStarted(bool started) { started_ = started; }

private:
    Layout layout_;
    bool started_ = false;
};

// What a sound server's mixer lists a live stream as: the file name of what it plays
// (without its folders), so that two tunes playing at once are told apart, as a media
// player's streams are; a program that plays no file, or a name with nothing after its last
// slash, is listed under the program's own name.
std::string liveStreamName(const std::string& played_file);

// The live output at rate_hz: a sound server speaking the PulseAudio protocol when one
// answers, else SDL2's default device; with SDL_AUDIODRIVER set, SDL2 with that driver. A
// server that is there but does not answer fails it (SDL2's client would wait for it without
// end); a failure with no server at all names both and says what to do. A server's mixer
// lists the stream as liveStreamName(played_file) beside the program's.
std::unique_ptr<AudioOutput> openAudioOutput(int rate_hz, std::string& reason,
                                             const std::string& played_file = "");

}  // namespace host
