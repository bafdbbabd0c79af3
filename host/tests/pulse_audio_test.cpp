#include "host/pulse_audio.h"
#include "host/sdl_audio.h"
#include "testsupport/captured_stderr.h"
#include "testsupport/silent_server.h"
#include "testsupport/sound_server.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using std::chrono::steady_clock;
constexpr int kRateHz = 48000;
constexpr const char* kStreamName = "test tone";

double secondsSince(steady_clock::time_point start) {
    return std::chrono::duration<double>(steady_clock::now() - start).count();
}

// A 480 Hz square wave at 8000, and what counts as it in a recording.
constexpr int16_t kLoud = 4000;
std::vector<int16_t> squareWave(size_t count) {
    std::vector<int16_t> wave(count);
    for (size_t i = 0; i < wave.size(); ++i)
        wave[i] = (i / 50) % 2 == 0 ? 8000 : -8000;
    return wave;
}

size_t loudSamples(const std::vector<int16_t>& recording) {
    return static_cast<size_t>(std::count_if(recording.begin(), recording.end(),
                                             [](int16_t s) { return std::abs(s) >= kLoud; }));
}

// Sets NAME=value entries in this process's environment while it lives, and unsets NAME for an
// entry without a value; SDL_AUDIODRIVER is unset unless given, so that the output is chosen
// as a user's would be.
class Environment {
public:
    explicit Environment(const std::vector<std::string>& entries) {
        keep("SDL_AUDIODRIVER");
        unsetenv("SDL_AUDIODRIVER");
        for (const std::string& entry : entries) {
            const size_t equals = entry.find('=');
            const std::string name = entry.substr(0, equals);
            keep(name);
            if (equals == std::string::npos)
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), entry.substr(equals + 1).c_str(), 1);
        }
    }
    ~Environment() {
        for (const auto& [name, value] : saved_) {
            if (value.has_value())
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    void keep(const std::string& name) {
        const char* value = std::getenv(name.c_str());
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Stops the process that listens at a server's address (SIGSTOP) while it lives: the server
// is still there but answers nothing, as a hung one.
class FrozenServer {
public:
    explicit FrozenServer(const std::string& address) {
        const std::string path = address.substr(address.find(':') + 1);
        const int probe = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un to{};
        to.sun_family = AF_UNIX;
        path.copy(to.sun_path, sizeof(to.sun_path) - 1);
        ucred owner{};
        socklen_t size = sizeof(owner);
        if (connect(probe, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0 &&
            getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &owner, &size) == 0 && owner.pid > 0 &&
            kill(owner.pid, SIGSTOP) == 0)
            pid_ = owner.pid;
        close(probe);
    }
    ~FrozenServer() {
        if (pid_ > 0)
            kill(pid_, SIGCONT);
    }
    FrozenServer(const FrozenServer&) = delete;
    FrozenServer& operator=(const FrozenServer&) = delete;
    bool frozen() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// A client of the server at address for the tests' own questions, on a main loop of its own.
class ServerQuery {
public:
    explicit ServerQuery(const std::string& address)
        : loop_(pa_mainloop_new()),
          context_(pa_context_new(pa_mainloop_get_api(loop_), "test's question")) {
        ready_ =
            pa_context_connect(context_, address.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0 &&
            runUntil([&] {
                return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
                       pa_context_get_state(context_) == PA_CONTEXT_READY;
            }) &&
            pa_context_get_state(context_) == PA_CONTEXT_READY;
    }
    ~ServerQuery() {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_mainloop_free(loop_);
    }
    ServerQuery(const ServerQuery&) = delete;
    ServerQuery& operator=(const ServerQuery&) = delete;

    bool ready() const { return ready_; }
    pa_context* context() const { return context_; }

    // Runs the loop until done() holds, for at most about 3 s; says whether it came to hold.
    template <class Done> bool runUntil(Done done) {
        for (int turn = 0; turn < 3000 && !done(); ++turn)
            pa_mainloop_iterate(loop_, 1, nullptr);
        return done();
    }
    // Runs the loop until the server has answered the request; false if it did not.
    bool answered(pa_operation* operation) {
        const bool done = runUntil(
            [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        pa_operation_unref(operation);
        return done;
    }

private:
    pa_mainloop* loop_;
    pa_context* context_;
    bool ready_ = false;
};

// What the server shows of each playback stream: its index, and the properties a desktop
// mixer shows it by.
struct PlaybackStream {
    uint32_t index = 0;
    std::string application, name, role;
};

// The server's playback streams; false if it did not answer.
bool listPlaybackStreams(ServerQuery& query, std::vector<PlaybackStream>& streams) {
    streams.clear();
    return query.answered(pa_context_get_sink_input_info_list(
        query.context(),
        [](pa_context*, const pa_sink_input_info* info, int, void* data) {
            if (info == nullptr)
                return;
            auto property = [&](const char* key) {
                const char* value = pa_proplist_gets(info->proplist, key);
                return std::string(value != nullptr ? value : "");
            };
            static_cast<std::vector<PlaybackStream>*>(data)->push_back(
                {info->index, property(PA_PROP_APPLICATION_NAME), property(PA_PROP_MEDIA_NAME),
                 property(PA_PROP_MEDIA_ROLE)});
        },
        &streams));
}

// Lists the server's playback streams until wanted(streams) holds, twenty times a second for
// at most limit; false if it did not come to hold.
template <class Wanted>
bool listedInTime(ServerQuery& query, Wanted wanted, std::chrono::milliseconds limit) {
    std::vector<PlaybackStream> streams;
    const auto start = steady_clock::now();
    while (!(listPlaybackStreams(query, streams) && wanted(streams))) {
        if (steady_clock::now() - start >= limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// What became of a request to kill the server's playback streams.
enum class Kill { NotAsked, Refused, Done };

// Kills every playback stream of the server at address, as a desktop mixer's "kill" or the
// server's policy does. A server may refuse, or answer yes and keep the stream (pipewire-pulse
// 0.3 does either now and then): the streams count as killed once the server lists none.
Kill killPlaybackStreams(const std::string& address) {
    ServerQuery query(address);
    std::vector<PlaybackStream> streams;
    if (!query.ready() || !listPlaybackStreams(query, streams) || streams.empty())
        return Kill::NotAsked;
    for (const PlaybackStream& stream : streams)
        query.answered(pa_context_kill_sink_input(query.context(), stream.index, nullptr, nullptr));
    const auto none = [](const std::vector<PlaybackStream>& left) { return left.empty(); };
    return listedInTime(query, none, std::chrono::milliseconds(500)) ? Kill::Done : Kill::Refused;
}

// The output on a private PulseAudio server of its own.
class PulseAudioOnAPrivateServer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!server_.waitUntilReady(reason)) {
            if (std::getenv("CI") != nullptr)
                FAIL() << "CI must run this test, but " << reason;
            GTEST_SKIP() << "no sound server: " << reason;
        }
        environment_ = std::make_unique<Environment>(server_.clientEnvironment());
    }

    void queueSilence(host::AudioOutput& audio, size_t count) {
        const std::vector<int16_t> silence(count, 0);
        audio.queue(silence.data(), silence.size());
    }

    // The output opened on the server, its stream asked for; null, and the test failed, if it
    // does not open. A server that did not answer within the answer limit is asked once more
    // (here and for the stream, in startedOutput()): a private server among a whole test run's
    // processes on every core was once held that long, and the tests here are about what
    // follows the opening (a fault in the opening fails both).
    static std::unique_ptr<host::PulseAudio> openOutput() {
        std::string reason;
        for (int attempt = 0; attempt < 2; ++attempt) {
            host::PulseAudio::Failure failure{};
            auto audio = host::PulseAudio::open(kRateHz, kStreamName, reason, failure);
            if (audio != nullptr)
                return audio;
            if (failure != host::PulseAudio::Failure::NoAnswer)
                break;
            std::fprintf(stderr, "the server did not answer: %s\n", reason.c_str());
        }
        ADD_FAILURE() << reason;
        return nullptr;
    }

    // The output opened and started with samples queued, as a player starts it (start() waits
    // for the server to open the stream); null, and the test failed, if it does not start.
    static std::unique_ptr<host::PulseAudio> startedOutput(const std::vector<int16_t>& samples) {
        const std::string no_answer =
            host::PulseAudio::whatToDo(host::PulseAudio::Failure::NoAnswer);
        std::string reason;
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto audio = openOutput();
            if (audio == nullptr)
                return nullptr;
            try {
                audio->queue(samples.data(), samples.size());
                audio->start();
                return audio;
            } catch (const std::runtime_error& error) {
                reason = error.what();
            }
            if (!reason.ends_with(no_answer))
                break;
            std::fprintf(stderr, "the server did not answer: %s\n", reason.c_str());
        }
        ADD_FAILURE() << reason;
        return nullptr;
    }

    static std::unique_ptr<host::PulseAudio> startedOnSilence(size_t count) {
        return startedOutput(std::vector<int16_t>(count, 0));
    }

    // What a server that stopped answering is reported as, once it has not answered for the
    // limit.
    static constexpr const char* kLostForNoAnswer =
        "lost the sound server: it did not answer for 3 s (restart the sound server, then play "
        "the tune again)";

    // What queueing a little more throws; empty if it throws nothing.
    std::string errorOfQueueing(host::AudioOutput& audio) {
        try {
            queueSilence(audio, 480);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return {};
    }

    // What the output throws first while it is fed and asked what it holds, as a player
    // does; empty if it throws nothing within 3 s.
    std::string firstErrorWhileFed(host::PulseAudio& audio) {
        const auto start = steady_clock::now();
        while (secondsSince(start) < 3.0) {
            try {
                queueSilence(audio, 480);
                audio.queuedSamples();
            } catch (const std::runtime_error& error) {
                return error.what();
            }
        }
        return {};
    }

    testsupport::TempDir dir_{"pulse_audio_test"};
    testsupport::SoundServer server_{dir_};
    std::unique_ptr<Environment> environment_;
};

// A desktop mixer lists each stream by the program's name and the stream's own (the tune's,
// or where no file is played the program's own), and its policy treats it as music.
TEST_F(PulseAudioOnAPrivateServer, NamesItselfAndItsStreamForTheDesktopsMixer) {
    std::string reason;
    std::vector<std::unique_ptr<host::AudioOutput>> outputs;
    for (const char* played_file : {"greensleeves.snd", "examples/ode_to_joy.snd", ""}) {
        outputs.push_back(host::openAudioOutput(kRateHz, reason, played_file));
        ASSERT_NE(dynamic_cast<host::PulseAudio*>(outputs.back().get()), nullptr) << reason;
        ASSERT_NO_THROW(outputs.back()->start()) << "the server did not open the stream";
    }
    ServerQuery query(server_.address());
    ASSERT_TRUE(query.ready());
    std::vector<PlaybackStream> streams;
    ASSERT_TRUE(listPlaybackStreams(query, streams));
    std::vector<std::string> names;
    for (const PlaybackStream& stream : streams) {
        EXPECT_EQ(stream.application, "play");
        EXPECT_EQ(stream.role, "music");
        names.push_back(stream.name);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"greensleeves.snd", "ode_to_joy.snd",
                                         program_invocation_short_name};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

// A user whose home can hold no cookie (none of their own, or not writable): libpulse says on
// standard error that it cannot load one, which the server does not need. Nothing of that
// reaches the player's standard error.
TEST_F(PulseAudioOnAPrivateServer, OpensWithoutALineOnStandardErrorWhereNoCookieCanBeKept) {
    const Environment no_cookie({"HOME=/dev/null", "XDG_CONFIG_HOME", "PULSE_COOKIE"});
    std::string reason;
    testsupport::CapturedStderr captured;
    const auto audio = host::openAudioOutput(kRateHz, reason, "greensleeves.snd");
    const std::string said = captured.text();
    EXPECT_NE(dynamic_cast<host::PulseAudio*>(audio.get()), nullptr) << reason;
    EXPECT_EQ(said, "");
}

TEST_F(PulseAudioOnAPrivateServer, IsChosenFirstUnlessSdlIsNamed) {
    std::string reason;
    const auto chosen = host::openAudioOutput(kRateHz, reason);
    EXPECT_NE(dynamic_cast<host::PulseAudio*>(chosen.get()), nullptr) << reason;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const auto named = host::openAudioOutput(kRateHz, reason);
    EXPECT_NE(dynamic_cast<host::SdlAudio*>(named.get()), nullptr) << reason;
}

// Nothing queued is heard before start(), and then all of it, from its first sample: the
// stream runs from its opening, and is given the queue only once it is started.
TEST_F(PulseAudioOnAPrivateServer, PlaysNothingBeforeStartAndThenTheWholeQueue) {
    testsupport::Recorder recorder(server_);
    ASSERT_TRUE(recorder.recording()) << recorder.reason();
    const auto audio = openOutput();
    ASSERT_NE(audio, nullptr);
    // The server has the stream open, so it could be written to from here on.
    ServerQuery query(server_.address());
    ASSERT_TRUE(query.ready());
    const auto listed = [](const std::vector<PlaybackStream>& streams) { return !streams.empty(); };
    ASSERT_TRUE(listedInTime(query, listed, std::chrono::seconds(3)))
        << "the server did not open the stream";
    EXPECT_FALSE(audio->started());
    EXPECT_EQ(audio->rateHz(), kRateHz);
    EXPECT_GT(audio->layout().reserve_samples, kRateHz / 10)
        << "a starved thread would leave a gap";
    const size_t first_recorded = recorder.recorded();
    const std::vector<int16_t> tone = squareWave(kRateHz * 3 / 10);
    audio->queue(tone.data(), tone.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(audio->queuedSamples(), tone.size()) << "the queue went before start()";
    EXPECT_EQ(loudSamples(recorder.takeFrom(first_recorded)), 0u) << "heard before start()";

    const size_t started_recorded = recorder.recorded();
    audio->start();
    audio->finishQueue();
    const auto start = steady_clock::now();
    while (audio->queuedSamples() > 0)
        ASSERT_LT(secondsSince(start), 3.0) << "never played";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the recorder catches up
    // A busy PipeWire may lose a cycle of its graph (42.7 ms) for every client alike.
    EXPECT_GT(loudSamples(recorder.takeFrom(started_recorded)), tone.size() * 8 / 10)
        << "the queue was not heard after start()";
}

// With no other client, PulseAudio's null sink renders up to 2 s ahead and can take back only
// what a new stream's lower latency allows (50 ms): the stream's first sample is played about
// 1.9 s after it is written (any client's is: a recorder asking for 10 ms avoids it), so the
// wait allows for that on a busy machine.
TEST_F(PulseAudioOnAPrivateServer, PlaysTheQueueAtItsRate) {
    const auto audio = startedOnSilence(28800);  // 600 ms: more than the server holds
    ASSERT_NE(audio, nullptr);
    const auto start = steady_clock::now();
    while (audio->queuedSamples() > 0)
        ASSERT_LT(secondsSince(start), 8.0) << "never played";
    EXPECT_GT(secondsSince(start), 0.2) << "played faster than its rate";
}

// The count is what the live machine paces itself and the status line by: between the
// server's requests (about five a second) it must run down with the clock, not in steps at each
// request, nor jump when one comes.
TEST_F(PulseAudioOnAPrivateServer, WhilePlayingTheCountRunsDownWithTheClock) {
    // Far more than the server holds, and the test lasts.
    const auto audio = startedOnSilence(5 * kRateHz);
    ASSERT_NE(audio, nullptr);
    // A server just started may take a while to start its first stream: until then the
    // count must hold, then it falls.
    const size_t queued = audio->queuedSamples();
    const auto started = steady_clock::now();
    while (audio->queuedSamples() == queued)
        ASSERT_LT(secondsSince(started), 3.0) << "never played";
    // The count starts to fall once libpulse's thread hears that the stream plays, which it
    // hears late, by tens of ms on a busy machine; the server's report at its next request
    // (within 213 ms) then sets the count right, on PipeWire to its graph's cycle. That one
    // correction of the start is not what is judged here: the count from there on is.
    // The server asks for more about five times a second (PipeWire in five cycles of its graph).
    constexpr int kRequestInterval_ms = 213;
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * kRequestInterval_ms));
    struct Reading {
        steady_clock::time_point at;
        double queued_ms;  // the count judged
    };
    // What the player refills by, and what it tells the time being heard by.
    struct Count {
        const char* name;
        size_t (host::AudioOutput::*samples)() const;
        std::vector<Reading> readings;
    };
    Count counts[] = {{"queued", &host::AudioOutput::queuedSamples, {}},
                      {"unheard", &host::AudioOutput::unheardSamples, {}}};
    const auto start = steady_clock::now();
    while (counts[0].readings.size() < 50 && secondsSince(start) < 2.0) {
        // A reading that this thread was preempted in the middle of is not kept: its time
        // would not be the count's.
        for (Count& count : counts) {
            const auto before = steady_clock::now();
            const double queued_ms = ((*audio).*count.samples)() * 1000.0 / kRateHz;
            if (steady_clock::now() - before < std::chrono::milliseconds(1))
                count.readings.push_back({before, queued_ms});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Each stretch of about 50 ms, and the whole of them: the count falls by what the clock
    // says was played, within the server's timing (a few ms, or on PipeWire a graph cycle:
    // the count is set right at each cycle and runs with the clock in between) and this
    // thread's own lateness on a busy machine.
    constexpr double kStretch_ms = 50;
    const double tolerance_ms = 30 + server_.timingGrain_ms();
    for (const Count& count : counts) {
        SCOPED_TRACE(count.name);
        const std::vector<Reading>& readings = count.readings;
        size_t from = 0;
        for (size_t to = 1; to < readings.size(); ++to) {
            const double elapsed_ms =
                std::chrono::duration<double, std::milli>(readings[to].at - readings[from].at)
                    .count();
            if (elapsed_ms < kStretch_ms)
                continue;
            const double fallen_ms = readings[from].queued_ms - readings[to].queued_ms;
            EXPECT_NEAR(fallen_ms, elapsed_ms, tolerance_ms)
                << "from " << readings[from].queued_ms << " ms to " << readings[to].queued_ms;
            from = to;
        }
        ASSERT_GE(readings.size(), 10u) << "too few readings to judge";
        // The error of a stretch does not add up over the next ones.
        const double span_ms =
            std::chrono::duration<double, std::milli>(readings.back().at - readings.front().at)
                .count();
        EXPECT_NEAR(readings.front().queued_ms - readings.back().queued_ms, span_ms, tolerance_ms);
    }
}

// The player refills by what is queued: the queue and the server's buffer alone, by the
// server's own count, which never holds more than it was given; what the sink still plays past
// that buffer counts in what is still to be heard, never less than what is queued.
TEST_F(PulseAudioOnAPrivateServer, TheQueuedCountIsNoMoreThanTheServerWasGivenTheUnheardNoLess) {
    const size_t given = kRateHz / 5;  // less than the server first asks for: all handed over
    const auto audio = startedOnSilence(given);
    ASSERT_NE(audio, nullptr);
    // Each count is read under a lock of its own, the unheard first: a server's request in
    // between may set what is queued a little higher (by what its count says was played).
    const size_t re_set = kRateHz / 100;
    const auto start = steady_clock::now();
    while (secondsSince(start) < 0.5) {
        const size_t unheard = audio->unheardSamples();
        const size_t queued = audio->queuedSamples();
        ASSERT_LE(queued, given) << "counted more than the server was given";
        ASSERT_GE(unheard + re_set, queued) << "counted as heard while queued";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A short tune is queued whole before the stream starts; its end must count as played as it
// is heard, not once libpulse's estimate of the stream's timing has caught up.
TEST_F(PulseAudioOnAPrivateServer, AFinishedQueueCountsAsPlayedWhenItsLastSampleIsHeard) {
    testsupport::Recorder recorder(server_);
    ASSERT_TRUE(recorder.recording()) << recorder.reason();
    const size_t first_recorded = recorder.recorded();
    const std::vector<int16_t> tone = squareWave(kRateHz * 3 / 10);
    const auto audio = startedOutput(tone);
    ASSERT_NE(audio, nullptr);
    audio->finishQueue();
    const auto start = steady_clock::now();
    while (audio->unheardSamples() > 0)
        ASSERT_LT(secondsSince(start), 3.0) << "never played";
    const auto played_at = steady_clock::now();
    EXPECT_EQ(audio->queuedSamples(), 0u) << "counted as heard while still queued";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the recorder catches up
    const std::vector<int16_t> recording = recorder.takeFrom(first_recorded);
    size_t last = recording.size();
    while (last > 0 && std::abs(recording[last - 1]) < kLoud)
        --last;
    ASSERT_GT(last, 0u) << "nothing was heard";
    const auto heard_at = recorder.soundedBy(first_recorded + last - 1);
    const double late_ms = std::chrono::duration<double, std::milli>(played_at - heard_at).count();
    std::printf("counted as played %.1f ms after the last sound was recorded\n", late_ms);
    EXPECT_LT(late_ms, 150.0) << "the end of the sound was known late";
    EXPECT_GT(late_ms, -50.0) << "counted as played while it still sounded";
}

TEST_F(PulseAudioOnAPrivateServer, ClearDropsEverythingTheServerHeldAtOnce) {
    const auto audio = startedOnSilence(24000);
    ASSERT_NE(audio, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    audio->clear();
    EXPECT_EQ(audio->queuedSamples(), 0u);
    EXPECT_FALSE(audio->started());
}

TEST_F(PulseAudioOnAPrivateServer, AServerThatGoesAwayIsOneLine) {
    const auto audio = startedOnSilence(4800);
    ASSERT_NE(audio, nullptr);
    server_.stop();
    const std::string message = firstErrorWhileFed(*audio);
    EXPECT_EQ(message.rfind("lost the sound server: ", 0), 0u) << message;
    const std::string what_to_do = " (play the tune again once the sound server is back)";
    ASSERT_GE(message.size(), what_to_do.size()) << message;
    EXPECT_EQ(message.substr(message.size() - what_to_do.size()), what_to_do) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    audio->clear();  // what a stop after the failure does: no throw, no hang
    // A start after the loss (a resume from Ctrl-Z) still tells of a lost server, not of a
    // stream that did not open.
    std::string after_resume;
    try {
        audio->start();
        queueSilence(*audio, 480);
    } catch (const std::runtime_error& error) {
        after_resume = error.what();
    }
    EXPECT_EQ(after_resume.rfind("lost the sound server: ", 0), 0u) << after_resume;
}

// A server that stops answering mid-tune (stopped, hung) counts as gone once it has not
// answered for the limit: a stop waits for it that long once, and the player is then told,
// instead of waiting on every cork and flush while no key or Ctrl-C is seen.
TEST_F(PulseAudioOnAPrivateServer, AServerThatStopsAnsweringIsLostWithinTheAnswerLimit) {
    const auto audio = startedOnSilence(24000);
    ASSERT_NE(audio, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const FrozenServer frozen(server_.address());
    ASSERT_TRUE(frozen.frozen()) << "cannot stop the server's process";
    const auto first_stop = steady_clock::now();
    audio->clear();
    EXPECT_LT(secondsSince(first_stop), 5.0) << "a stop waited past the answer limit";
    const auto second_stop = steady_clock::now();
    audio->clear();
    EXPECT_LT(secondsSince(second_stop), 1.0) << "a server known not to answer was waited for";
    EXPECT_EQ(errorOfQueueing(*audio), kLostForNoAnswer);
}

// The stream is asked for at the opening and waited for only at the first start(), so that
// the first sound is rendered while the server opens it. A server that stops answering in
// between fails start() within the answer limit of the asking, with the line the opening
// gives; one that opened the stream in time (PulseAudio answers within a few ms) is lost
// once it does not answer for the limit, as in the middle of a tune.
TEST_F(PulseAudioOnAPrivateServer, AStreamTheServerDoesNotOpenInTimeFailsTheStart) {
    std::string reason;
    host::PulseAudio::Failure failure{};
    const auto audio = host::PulseAudio::open(kRateHz, kStreamName, reason, failure);
    ASSERT_NE(audio, nullptr) << reason;
    const FrozenServer frozen(server_.address());
    ASSERT_TRUE(frozen.frozen()) << "cannot stop the server's process";
    queueSilence(*audio, 14400);  // what the player renders meanwhile
    const auto start = steady_clock::now();
    bool started = false;
    try {
        audio->start();
        started = true;
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot open audio output: the sound server did not open a stream for 3 s "
                  "(restart the sound server, or write to a file with -o FILE)");
        // The server counts as lost from then on: a second start says the same at once.
        const auto again = steady_clock::now();
        std::string said_again;
        try {
            audio->start();
        } catch (const std::runtime_error& second) {
            said_again = second.what();
        }
        EXPECT_EQ(said_again, error.what());
        EXPECT_LT(secondsSince(again), 1.0) << "a server known not to answer was waited for";
    }
    EXPECT_LT(secondsSince(start), 5.0) << "waited past the answer limit";
    std::printf("the server %s the stream before it stopped answering\n",
                started ? "had opened" : "had not opened");
    audio->clear();  // what a stop does: after a failed start no throw and no wait
    if (started) {
        EXPECT_EQ(errorOfQueueing(*audio), kLostForNoAnswer);
    }
    EXPECT_LT(secondsSince(start), 9.0) << "waited past the answer limit twice";
}

// A server that is still there but ends the stream (killed from a mixer, or by its policy)
// says so, not that the server went away.
TEST_F(PulseAudioOnAPrivateServer, AStreamTheServerEndsIsOneLineSayingSo) {
    const auto audio = startedOnSilence(4800);
    ASSERT_NE(audio, nullptr);
    const Kill kill = killPlaybackStreams(server_.address());
    ASSERT_NE(kill, Kill::NotAsked) << "cannot ask the server to kill the stream";
    if (kill == Kill::Refused)
        GTEST_SKIP() << "the server kept the stream it was asked to kill";
    const std::string message = firstErrorWhileFed(*audio);
    EXPECT_EQ(message, "the sound server ended the stream: Entity killed");
    audio->clear();
}

// Where no server runs: none where clients look for one by default (the user's runtime
// folder, no display to name one), or none at the address PULSE_SERVER names, which is then
// what the user is told to check. The same for PulseAudio's own system-wide socket, which no
// desktop runs; a machine that has one skips the first case.
struct MissingServer {
    const char* name;
    bool default_places;                   // clients look where they look by default
    std::vector<std::string> environment;  // in the scratch folder's terms
    std::string reason;                    // what PulseAudio::open says
    std::string what_to_do;                // a part of the advice in openAudioOutput's line
};

std::vector<MissingServer> missingServers(const testsupport::TempDir& dir) {
    const std::string named = "unix:" + dir.file("no-server");
    return {
        {"none where clients look",
         true,
         {"PULSE_SERVER", "DISPLAY", "XDG_RUNTIME_DIR=" + dir.file(".")},
         "cannot open audio output: no sound server is running",
         "start the desktop's sound server"},
        {"none where PULSE_SERVER says",
         false,
         {"PULSE_SERVER=" + named},
         "cannot open audio output: no sound server answers at PULSE_SERVER=" + named,
         "check PULSE_SERVER, or unset it for the desktop's own sound server"},
    };
}

bool systemServerSocketExists() {
    return testsupport::exists("/var/run/pulse/native") || testsupport::exists("/run/pulse/native");
}

TEST(PulseAudioWithoutAServer, DoesNotOpenAndLeavesTheChoiceToSdl) {
    const testsupport::TempDir dir("pulse_audio_test");
    for (const MissingServer& c : missingServers(dir)) {
        SCOPED_TRACE(c.name);
        if (c.default_places && systemServerSocketExists())
            continue;
        const Environment environment(c.environment);
        std::string reason;
        host::PulseAudio::Failure failure{};
        EXPECT_EQ(host::PulseAudio::open(kRateHz, kStreamName, reason, failure), nullptr);
        EXPECT_EQ(failure, host::PulseAudio::Failure::NoServer);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
        const auto chosen = host::openAudioOutput(kRateHz, reason);
        EXPECT_EQ(dynamic_cast<host::PulseAudio*>(chosen.get()), nullptr);
    }
}

// With no server and no device for SDL either (ALSA without a configuration, no PipeWire or
// JACK to be found), the one line says both and what to do.
TEST(PulseAudioWithoutAServer, NorADeviceSaysWhatToDo) {
    const testsupport::TempDir dir("pulse_audio_test");
    for (const MissingServer& c : missingServers(dir)) {
        SCOPED_TRACE(c.name);
        if (c.default_places && systemServerSocketExists())
            continue;
        std::vector<std::string> entries = c.environment;
        entries.insert(entries.end(), {"PIPEWIRE_RUNTIME_DIR=" + dir.file("."),
                                       "ALSA_CONFIG_PATH=/dev/null", "JACK_NO_START_SERVER=1"});
        const Environment environment(entries);
        std::string reason;
        if (host::openAudioOutput(kRateHz, reason) != nullptr)
            GTEST_SKIP() << "SDL found a device all the same (OSS, or a JACK server)";
        EXPECT_EQ(reason.rfind(c.reason + ", and ", 0), 0u) << reason;
        EXPECT_NE(reason.find(c.what_to_do), std::string::npos) << reason;
        EXPECT_NE(reason.find("-o FILE"), std::string::npos) << reason;
        EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    }
}

// A server that takes the connection but never answers (stopped, hung) is reported after the
// answer limit; SDL is not tried, as its client would wait for the same server without one.
TEST(PulseAudioWithoutAServer, OneThatNeverAnswersIsReportedNotHandedToSdl) {
    const testsupport::TempDir dir("pulse_audio_test");
    const testsupport::SilentServer silent(dir.file("silent"), std::chrono::seconds(12));
    const Environment environment({"PULSE_SERVER=unix:" + dir.file("silent")});
    std::string reason;
    const auto start = steady_clock::now();
    EXPECT_EQ(host::openAudioOutput(kRateHz, reason), nullptr);
    EXPECT_LT(secondsSince(start), 8.0) << "waited for the server past the answer limit";
    EXPECT_EQ(reason.rfind("cannot open audio output: the sound server does not answer", 0), 0u)
        << reason;
    EXPECT_NE(reason.find("restart the sound server"), std::string::npos) << reason;
}

}  // namespace
