#include "host/pulse_audio.h"

#include "host/stderr_silenced.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace host {
namespace {

// The server's buffer (tlength) and the least it asks for at a time (minreq): it asks for
// more once it lacks a request's worth, and so still holds 300 ms then (PipeWire's pulse
// server 287 ms, below): libpulse's thread, or the server's own thread that takes in what is
// written, may be starved for well over 100 ms (as a thread that is not real-time is, now and
// then, on a busy machine) and nothing is lost. Each request wakes libpulse's thread (on
// PulseAudio twice: for the request, and for the server's word that it took the samples;
// pipewire-pulse sends no such word), and through a server a wake-up costs far more than
// the copying, so it asks seldom and for much: about five times a second.
// PipeWire's pulse server asks in whole cycles of its graph (2048 samples, 42.7 ms) once it
// lacks minreq, here five cycles (213 ms). It keeps tlength only where that is more than
// twice minreq, and else makes it three times minreq (300/150 became 450/150, more than the
// caller keeps queued, so every request came short and was written in pieces); and it asks
// its graph for cycles of tlength less twice minreq, which at 100 ms leaves the graph its
// longest cycle, as at 300/100 (whose requests came 7.8 times a second).
constexpr int kServerBuffer_ms = 500;
constexpr int kRequestSize_ms = 200;
// The caller refills once the queue and the server's buffer together hold this little: more
// than that buffer, so that whenever the server asks, the queue has all it asks for and
// libpulse's thread hands it over alone, without a write from the caller's thread. What the
// buffer holds is the server's own count: at each request it lacks what it asks for, and in
// between it plays on at the stream's rate. libpulse's estimate of the stream's latency is
// not it: that counts the sink's own latency too, and on PipeWire its interpolation between
// the server's timing reports ran 12-94 ms (at most 127 ms) above what the buffer held
// (pipewire-pulse reports no sink latency at all), so with a 300 ms buffer refills planned
// by it came with 312 ms queued in all instead of 350, and 4 % of the requests found the
// queue short. That estimate counts only in what is still to be heard (the status line, the
// end of a drain).
constexpr int kReserve_ms = kServerBuffer_ms + 50;
// The stream starts once the queue holds what the server holds whenever it asks for more, and
// the rest of the reserve is rendered after: waiting for the whole reserve cost the render of
// 150 ms more (5-8 ms on a busy machine) between the server opening the stream and its first
// samples, and on PipeWire a later first write is heard a graph cycle (42.7 ms) later about as
// often as that delay is of the cycle.
constexpr int kStart_ms = kServerBuffer_ms - kRequestSize_ms;
// A server that has not answered within this long (connecting, opening the stream, corking or
// flushing it) counts as gone: it may be stopped or hung, and a stop must not wait on it again.
constexpr int kAnswerLimit_ms = 3000;
// While the stream drains, what the server holds counts as at most this much: the caller,
// which sleeps for what is queued, looks again this soon, and so sees the drain's end at once
// even where libpulse's estimate lags (as it does for a stream just started).
constexpr int kDrainLook_ms = 10;
constexpr size_t kBytesPerSample = sizeof(int16_t);

uint32_t bytesIn(int ms, int rate_hz) {
    return static_cast<uint32_t>(static_cast<int64_t>(rate_hz) * ms / 1000 * kBytesPerSample);
}

void signalLoop(pa_threaded_mainloop* loop) {
    pa_threaded_mainloop_signal(loop, 0);
}

// Holds the main loop's lock: libpulse's objects are touched only under it.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

}  // namespace

// The player's thread calls no libpulse function while it plays: each of them checks for a
// fork with a system call, and the player asks how much is queued several times a pass.
// What it needs (the queue, what the server holds, whether the server is still there) is
// kept here by libpulse's thread, under the loop's lock, which that thread holds only while
// it handles an event.
struct PulseAudio::Connection {
    Connection(int rate, const std::string& name) : rate_hz(rate), stream_name(name) {}
    ~Connection();

    // Connects the client to a running server; connect() then asks for the stream too.
    bool connectClient(std::string& reason, Failure& failure);
    bool connect(std::string& reason, Failure& failure) {
        return connectClient(reason, failure) && requestStream(reason, failure);
    }
    // Asks the server for the stream and returns at once: the server takes a while to open
    // it (PipeWire's session manager links it to the sink first), which the caller spends
    // rendering what the stream plays first.
    bool requestStream(std::string& reason, Failure& failure);
    // Why the server could not be used: says what went wrong and which failure it is.
    void noteFailure(std::string& reason, Failure& failure) const;

    // The rest runs with the loop's lock held.
    bool lost() const { return !connected; }
    bool streamReady() const { return pa_stream_get_state(stream) == PA_STREAM_READY; }
    // Waits until the server has opened the stream, or failed to, or the answer limit has
    // passed since it was asked; the server counts as lost after either of the last two.
    // Returns whether the server opened it (it may be lost since: a stream that opened and
    // was lost later is not an opening's failure).
    bool awaitStream();
    [[noreturn]] void throwOpeningFailure() const {
        std::string reason;
        Failure failure = Failure::Refused;
        noteFailure(reason, failure);
        throw std::runtime_error(reason + whatToDo(failure));
    }
    void throwIfLost() const {
        if (!lost())
            return;
        if (!stream_opened)
            throwOpeningFailure();
        const std::string error = pa_strerror(pa_context_errno(context));
        if (unanswered)
            throw std::runtime_error("lost the sound server: it did not answer for " +
                                     std::to_string(kAnswerLimit_ms / 1000) +
                                     " s (restart the sound server, then play the tune again)");
        // Still connected, the server ended the stream alone (a mixer's kill, its policy): what
        // the user or the desktop chose, so no advice.
        if (pa_context_get_state(context) == PA_CONTEXT_READY)
            throw std::runtime_error("the sound server ended the stream: " + error);
        throw std::runtime_error("lost the sound server: " + error +
                                 " (play the tune again once the sound server is back)");
    }
    // Called by libpulse on a change of the context's or the stream's state.
    void noteState();
    // Hands the server as much of the queue as it has asked for, then notes what it holds.
    void writePending();
    size_t pendingSamples() const { return pending.size() - pending_start; }
    size_t requestSamples() const { return bytesIn(kRequestSize_ms, rate_hz) / kBytesPerSample; }
    // What the server has not yet played, in its buffer alone (beyond 0) or with what is
    // counted past it: none once drained; while draining, the estimate below kept within 1
    // sample and kDrainLook_ms; else the estimate.
    size_t serverHeldSamples(int64_t beyond) const;
    // What the server's buffer held when last noted, plus what was written since and beyond,
    // less what it has played since at the stream's rate (only while the server plays it: not
    // while corked, nor before a server that is slow to start a stream has started it).
    int64_t estimatedHeld(int64_t beyond = 0) const;
    // Notes what the server's buffer holds now, as the base for the estimates that follow.
    void noteHeld(int64_t held);
    // Called as the server asks for more: its buffer holds its length less what it lacks.
    void noteAsked();
    // Notes what libpulse's estimate of the stream's latency counts past the server's buffer,
    // where it has one (its timing waits for the server's next report after a flush).
    void noteLatency();
    // The server plays the stream (it said it started, asks for more while uncorked, or
    // has uncorked a stream it played before): from now on what it holds runs down with the
    // clock.
    void notePlaying();
    void cork(bool corked);
    void flush();
    // Once the whole queue is written to a playing stream, asks the server to drain it.
    void drainWhenWritten();
    void cancelDrain();
    // Waits until done() holds, or the answer limit passes (counted from the moment given,
    // or else from now); the server counts as lost from then on.
    template <class Done> bool waitUntil(Done done, const timeval* from = nullptr);

    int rate_hz;
    std::string stream_name;
    pa_threaded_mainloop* loop = nullptr;
    bool loop_running = false;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    bool connected = false;        // the context is ready, and the stream ready or opening
    bool stream_opened = false;    // the server has opened the stream
    timeval stream_asked{};        // when the stream was asked for
    bool unanswered = false;       // the server let a request wait past the answer limit
    std::vector<int16_t> pending;  // queued, not yet written to the server
    size_t pending_start = 0;
    // What the server asked for and the queue could not give at once: the caller's thread
    // writes it as soon as the queue holds it (or a request's worth), in one write (while the
    // queue holds more than the server asks for, libpulse's thread writes on its own).
    size_t unfilled = 0;
    int64_t written = 0;  // samples written to the server
    bool corked = false;
    // Nothing is written before the first start(): the stream plays whatever it is given.
    bool held_back = true;
    bool playing = false;        // the server plays the stream: what it holds runs down
    bool played_before = false;  // the server started the stream once
    bool finishing = false;      // nothing more is queued: drain once written
    pa_operation* drain = nullptr;
    bool drained = false;       // the server has played the stream's last sample
    int64_t server_buffer = 0;  // its length (tlength) as the server set it, in samples
    // What the server's buffer held at held_at, when written had reached held_written.
    int64_t held = 0;
    int64_t held_written = 0;
    std::chrono::steady_clock::time_point held_at{};
    // What libpulse's latency counted past that buffer when last noted (still to be heard).
    int64_t beyond_buffer = 0;
};

template <class Done> bool PulseAudio::Connection::waitUntil(Done done, const timeval* from) {
    struct Timer {
        pa_threaded_mainloop* loop;
        bool expired = false;
    } timer{loop};
    timeval when{};
    if (from != nullptr)
        when = *from;
    else
        pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(kAnswerLimit_ms) * 1000);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
    pa_time_event* event = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
            auto* t = static_cast<Timer*>(data);
            t->expired = true;
            signalLoop(t->loop);
        },
        &timer);
    while (!done() && !timer.expired)
        pa_threaded_mainloop_wait(loop);
    api->time_free(event);
    if (done())
        return true;
    unanswered = true;
    connected = false;
    return false;
}

void PulseAudio::Connection::noteFailure(std::string& reason, Failure& failure) const {
    const int error = pa_context_errno(context);
    failure = unanswered                          ? Failure::NoAnswer
              : error == PA_ERR_CONNECTIONREFUSED ? Failure::NoServer
                                                  : Failure::Refused;
    // A server that took the client but not its stream (PipeWire without its session
    // manager, for one) is told apart from one that answers nothing at all.
    const bool took_client = pa_context_get_state(context) == PA_CONTEXT_READY;
    const std::string named = namedServer();
    reason = std::string("cannot open audio output: ") +
             (failure == Failure::NoServer
                  ? (named.empty() ? std::string("no sound server is running")
                                   : "no sound server answers at PULSE_SERVER=" + named)
              : failure == Failure::Refused
                  ? std::string("the sound server failed: ") + pa_strerror(error)
              : took_client ? "the sound server did not open a stream for " +
                                  std::to_string(kAnswerLimit_ms / 1000) + " s"
                            : std::string("the sound server does not answer"));
}

bool PulseAudio::Connection::connectClient(std::string& reason, Failure& failure) {
    failure = Failure::Refused;
    loop = pa_threaded_mainloop_new();
    if (loop == nullptr) {
        reason = "cannot open audio output: no memory for the sound server's client";
        return false;
    }
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "play");
    context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), nullptr, properties);
    pa_proplist_free(properties);
    if (context == nullptr) {
        reason = "cannot open audio output: no memory for the sound server's client";
        return false;
    }
    pa_context_set_state_callback(
        context, [](pa_context*, void* data) { static_cast<Connection*>(data)->noteState(); },
        this);
    // Only a running server: libpulse would otherwise start one of its own.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop) < 0) {
        noteFailure(reason, failure);
        return false;
    }
    loop_running = true;
    const LoopLock lock(loop);
    waitUntil([this] {
        const pa_context_state_t state = pa_context_get_state(context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (pa_context_get_state(context) != PA_CONTEXT_READY) {
        noteFailure(reason, failure);
        return false;
    }
    return true;
}

bool PulseAudio::Connection::requestStream(std::string& reason, Failure& failure) {
    // libpulse's thread already runs: without the lock, adding the stream's events races with
    // it (libpulse aborts on a broken timer list, once in a couple of thousand opens).
    const LoopLock lock(loop);
    const pa_sample_spec format{PA_SAMPLE_S16NE, static_cast<uint32_t>(rate_hz), 1};
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
    stream =
        pa_stream_new_with_proplist(context, stream_name.c_str(), &format, nullptr, properties);
    pa_proplist_free(properties);
    if (stream == nullptr) {
        noteFailure(reason, failure);
        return false;
    }
    pa_stream_set_state_callback(
        stream, [](pa_stream*, void* data) { static_cast<Connection*>(data)->noteState(); }, this);
    pa_stream_set_started_callback(
        stream, [](pa_stream*, void* data) { static_cast<Connection*>(data)->notePlaying(); },
        this);
    pa_stream_set_write_callback(
        stream,
        [](pa_stream*, size_t, void* data) {
            auto* c = static_cast<Connection*>(data);
            c->notePlaying();  // the server takes samples
            c->noteAsked();
            c->writePending();
        },
        this);
    // Pre-buffering of a single sample: the stream plays as soon as the first samples come,
    // however few (a short tune), and after an underrun as soon as anything comes. (With none
    // at all the server plays silence once the stream runs dry and never reports it drained.)
    // It is not opened corked: nothing is written before start(), and a stream the server
    // runs from the first may play the first samples in its next cycle, where uncorking one
    // costs PipeWire a cycle of its graph (42.7 ms) more.
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<uint32_t>(-1);
    buffer.tlength = bytesIn(kServerBuffer_ms, rate_hz);
    buffer.prebuf = kBytesPerSample;
    buffer.minreq = bytesIn(kRequestSize_ms, rate_hz);
    buffer.fragsize = static_cast<uint32_t>(-1);
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    pa_gettimeofday(&stream_asked);
    if (pa_stream_connect_playback(stream, nullptr, &buffer, flags, nullptr, nullptr) < 0) {
        noteFailure(reason, failure);
        return false;
    }
    noteState();
    return true;
}

bool PulseAudio::Connection::awaitStream() {
    if (!stream_opened && !lost())
        waitUntil([this] { return stream_opened || lost(); }, &stream_asked);
    return stream_opened;
}

void PulseAudio::Connection::noteState() {
    const bool stream_good = stream != nullptr && PA_STREAM_IS_GOOD(pa_stream_get_state(stream));
    connected = !unanswered && pa_context_get_state(context) == PA_CONTEXT_READY && stream_good;
    if (connected && streamReady() && !stream_opened) {
        stream_opened = true;
        server_buffer = pa_stream_get_buffer_attr(stream)->tlength / kBytesPerSample;
    }
    signalLoop(loop);
}

PulseAudio::Connection::~Connection() {
    if (loop_running) {
        {
            const LoopLock lock(loop);
            cancelDrain();
            if (stream != nullptr)
                pa_stream_disconnect(stream);
            pa_context_disconnect(context);
        }
        pa_threaded_mainloop_stop(loop);
    }
    if (stream != nullptr)
        pa_stream_unref(stream);
    if (context != nullptr)
        pa_context_unref(context);
    if (loop != nullptr)
        pa_threaded_mainloop_free(loop);
}

void PulseAudio::Connection::writePending() {
    if (lost() || held_back)
        return;
    const size_t room = pa_stream_writable_size(stream);
    if (room == static_cast<size_t>(-1))
        return;
    const size_t count = std::min(room / kBytesPerSample, pendingSamples());
    unfilled = room / kBytesPerSample - count;
    // libpulse copies the samples (no free callback given).
    if (count > 0 && pa_stream_write(stream, pending.data() + pending_start,
                                     count * kBytesPerSample, nullptr, 0, PA_SEEK_RELATIVE) == 0) {
        pending_start += count;
        written += static_cast<int64_t>(count);
        if (pending_start == pending.size()) {
            pending.clear();
            pending_start = 0;
        } else if (pending_start > pending.size() / 2) {
            pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(pending_start));
            pending_start = 0;
        }
    }
    noteLatency();
    drainWhenWritten();
}

void PulseAudio::Connection::drainWhenWritten() {
    if (!finishing || corked || held_back || drain != nullptr || drained || pendingSamples() > 0)
        return;
    drain = pa_stream_drain(
        stream,
        [](pa_stream*, int, void* data) {
            auto* c = static_cast<Connection*>(data);
            c->drained = true;
            signalLoop(c->loop);
        },
        this);
}

void PulseAudio::Connection::cancelDrain() {
    if (drain != nullptr) {
        if (pa_operation_get_state(drain) == PA_OPERATION_RUNNING)
            pa_operation_cancel(drain);  // its callback is not called any more
        pa_operation_unref(drain);
        drain = nullptr;
    }
    finishing = false;
    drained = false;
}

void PulseAudio::Connection::noteHeld(int64_t now_held) {
    held = now_held;
    held_written = written;
    held_at = std::chrono::steady_clock::now();
}

void PulseAudio::Connection::noteAsked() {
    const size_t lacking = pa_stream_writable_size(stream);
    if (lacking != static_cast<size_t>(-1))
        noteHeld(
            std::max<int64_t>(server_buffer - static_cast<int64_t>(lacking / kBytesPerSample), 0));
}

void PulseAudio::Connection::noteLatency() {
    pa_usec_t latency_us = 0;
    int negative = 0;
    if (!playing || pa_stream_get_latency(stream, &latency_us, &negative) != 0)
        return;
    const int64_t latency = negative != 0 ? 0
                                          : static_cast<int64_t>(latency_us) * rate_hz /
                                                static_cast<int64_t>(PA_USEC_PER_SEC);
    beyond_buffer = std::max<int64_t>(latency - estimatedHeld(), 0);
}

size_t PulseAudio::Connection::serverHeldSamples(int64_t beyond) const {
    if (drained)
        return 0;
    if (finishing && !corked) {
        const int64_t look =
            static_cast<int64_t>(bytesIn(kDrainLook_ms, rate_hz) / kBytesPerSample);
        return static_cast<size_t>(std::clamp(estimatedHeld(beyond), int64_t{1}, look));
    }
    return static_cast<size_t>(estimatedHeld(beyond));
}

int64_t PulseAudio::Connection::estimatedHeld(int64_t beyond) const {
    int64_t estimate = held + beyond + (written - held_written);
    if (playing) {
        const auto played = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - held_at);
        estimate -= played.count() * rate_hz / 1'000'000;
    }
    return std::max<int64_t>(estimate, 0);
}

void PulseAudio::Connection::notePlaying() {
    if (corked || held_back || playing)
        return;
    noteHeld(estimatedHeld());
    playing = true;
    played_before = true;
}

// A cork is waited for until the server has done it: a process about to be stopped
// (Ctrl-Z) stops libpulse's thread too, and a cork still in its queue would leave the
// server playing on what it holds.

void PulseAudio::Connection::cork(bool corked) {
    noteHeld(estimatedHeld());
    this->corked = corked;
    playing = false;
    pa_operation* operation = pa_stream_cork(
        stream, corked ? 1 : 0,
        [](pa_stream*, int, void* data) {
            auto* c = static_cast<Connection*>(data);
            if (c->played_before)
                c->notePlaying();  // uncorked (none while corked)
            signalLoop(c->loop);
        },
        this);
    if (operation == nullptr)
        return;
    if (corked)
        waitUntil(
            [&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING || lost(); });
    pa_operation_unref(operation);
}

void PulseAudio::Connection::flush() {
    pa_operation* operation = pa_stream_flush(
        stream,
        [](pa_stream*, int, void* data) { signalLoop(static_cast<pa_threaded_mainloop*>(data)); },
        loop);
    if (operation == nullptr)
        return;
    waitUntil([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING || lost(); });
    pa_operation_unref(operation);
}

std::string PulseAudio::namedServer() {
    const char* named = std::getenv("PULSE_SERVER");
    return named != nullptr ? named : "";
}

std::string PulseAudio::whatToDo(Failure failure) {
    const char* what_to_do =
        failure == Failure::NoAnswer  ? " (restart the sound server, "
        : failure == Failure::Refused ? " (check the sound server's settings, "
        : namedServer().empty()
            ? " (start the desktop's sound server, PulseAudio or PipeWire, "
            : " (check PULSE_SERVER, or unset it for the desktop's own sound server, ";
    return std::string(what_to_do) + "or write to a file with -o FILE)";
}

bool PulseAudio::serverRuns() {
    const StderrSilenced silenced;
    Connection connection(0, "");
    std::string reason;
    Failure failure = Failure::NoServer;
    return connection.connectClient(reason, failure) || failure != Failure::NoServer;
}

std::unique_ptr<PulseAudio> PulseAudio::open(int rate_hz, const std::string& stream_name,
                                             std::string& reason, Failure& failure) {
    // libpulse says on standard error what it makes of a cookie it cannot read and the like.
    const StderrSilenced silenced;
    auto connection = std::make_unique<Connection>(rate_hz, stream_name);
    if (!connection->connect(reason, failure))
        return nullptr;
    const Layout layout{rate_hz, 0,
                        static_cast<int>(bytesIn(kReserve_ms, rate_hz) / kBytesPerSample),
                        static_cast<int>(bytesIn(kStart_ms, rate_hz) / kBytesPerSample)};
    return std::unique_ptr<PulseAudio>(new PulseAudio(std::move(connection), layout));
}

PulseAudio::PulseAudio(std::unique_ptr<Connection> connection, const Layout& layout)
    : AudioOutput(layout), connection_(std::move(connection)) {}

PulseAudio::~PulseAudio() = default;

void PulseAudio::queue(const int16_t* samples, size_t count) {
    Connection& c = *connection_;
    const LoopLock lock(c.loop);
    c.throwIfLost();
    c.pending.insert(c.pending.end(), samples, samples + count);
    // Not a write for each few ms the caller renders: each one is a packet of its own, and
    // wakes libpulse's thread to send it while this thread still holds the loop's lock.
    if (c.unfilled > 0 && c.pendingSamples() >= std::min(c.unfilled, c.requestSamples()))
        c.writePending();
}

size_t PulseAudio::queuedSamples() const {
    const Connection& c = *connection_;
    const LoopLock lock(c.loop);
    c.throwIfLost();
    return c.pendingSamples() + c.serverHeldSamples(0);
}

size_t PulseAudio::unheardSamples() const {
    const Connection& c = *connection_;
    const LoopLock lock(c.loop);
    c.throwIfLost();
    return c.pendingSamples() + c.serverHeldSamples(c.beyond_buffer);
}

void PulseAudio::start() {
    const LoopLock lock(connection_->loop);
    Connection& c = *connection_;
    if (!c.awaitStream())
        c.throwOpeningFailure();
    if (!c.lost()) {
        if (c.corked)
            c.cork(false);
        c.held_back = false;
        c.writePending();
    }
    noteStarted(true);
}

void PulseAudio::pause() {
    const LoopLock lock(connection_->loop);
    // Nothing reaches a stream still opening before start().
    if (!connection_->lost() && connection_->stream_opened)
        connection_->cork(true);
    noteStarted(false);
}

void PulseAudio::clear() {
    Connection& c = *connection_;
    const LoopLock lock(c.loop);
    c.pending.clear();
    c.pending_start = 0;
    c.cancelDrain();
    if (!c.lost() && c.stream_opened) {
        c.cork(true);
        c.flush();
    }
    c.noteHeld(0);  // the server dropped what it held
    c.beyond_buffer = 0;
    noteStarted(false);
}

void PulseAudio::finishQueue() {
    Connection& c = *connection_;
    const LoopLock lock(c.loop);
    c.finishing = true;
    if (c.lost())
        return;
    if (c.unfilled > 0)
        c.writePending();  // the tune's last samples, fewer than the server asked for
    c.drainWhenWritten();
}

}  // namespace host
