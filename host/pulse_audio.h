#pragma once
// Live audio out through a sound server that speaks the PulseAudio protocol (PulseAudio, or
// PipeWire through pipewire-pulse), on libpulse's asynchronous API. This is the only file
// that uses libpulse.
//
// libpulse's own thread (its threaded main loop) writes to the server whenever the server
// asks for more, from a queue the caller fills. The server keeps a buffer of its own, large
// enough that a thread starved for a good 100 ms on a busy machine still leaves no gap; a
// stop corks the stream and flushes that buffer, so it is heard at once.
#include "host/audio_output.h"

#include <memory>
#include <string>

namespace host {

class PulseAudio final : public AudioOutput {
public:
    // The server the user names for every client of one (PULSE_SERVER), or "" where clients
    // look for one in the default places.
    static std::string namedServer();
    // Whether a server is there where clients look for one (or where it is named), answering
    // or not; asks without starting one.
    static bool serverRuns();

    // Why open() failed: nothing listens where the server would be (or where it is named); a
    // server took the connection but did not answer within the limit (stopped or hung: any
    // other client of it would wait as long); or the server failed or refused the client or
    // its stream.
    enum class Failure { NoServer, NoAnswer, Refused };

    // What to do about a failure of the kind, as the end of the line that reports it.
    static std::string whatToDo(Failure failure);

    // Connects to a running server (it never starts one) and asks it for a playback stream
    // (application "play", media role "music", named stream_name) that is given nothing
    // before start(), so the queue can be pre-filled. It returns without waiting for the
    // server to open the stream: the first start() waits for that (throwing
    // std::runtime_error with the whole line, ending in whatToDo(), if the server fails to
    // open it or does not within the answer limit of the asking), so the queue is filled
    // meanwhile. After a flush nothing of the stream is left to play, so its device buffer
    // counts as none.
    static std::unique_ptr<PulseAudio> open(int rate_hz, const std::string& stream_name,
                                            std::string& reason, Failure& failure);
    ~PulseAudio() override;

    // Both throw std::runtime_error once the server has gone away, or has not answered a
    // request within the limit.
    void queue(const int16_t* samples, size_t count) override;
    // The queue, and what the server's buffer holds by the server's own count (at each request
    // it lacks what it asks for), running down at the stream's rate in between; after
    // finishQueue(), zero exactly when the server reports the stream drained.
    size_t queuedSamples() const override;
    // Everything not yet heard: the same, with what libpulse's estimate of the stream's
    // latency counts past the server's buffer (the sink's own latency, and on PipeWire what
    // that estimate runs ahead between timing reports); after finishQueue(), as above.
    size_t unheardSamples() const override;

    void start() override;
    void pause() override;
    // Corks and flushes: once this returns, the server has dropped what it held.
    void clear() override;
    // Asks the server to drain the stream once the whole queue is written to it.
    void finishQueue() override;

    struct Connection;

private:
    PulseAudio(std::unique_ptr<Connection> connection, const Layout& layout);
    std::unique_ptr<Connection> connection_;
};

}  // namespace host
