#pragma once
// A private sound server for tests and benches that play through a real sound server,
// and a recorder of its only sink: the server runs in a folder of its own until destroyed.
#include "testsupport/installed_program.h"
#include "testsupport/spawned_program.h"
#include "testsupport/temp_dir.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>
#include <pulse/stream.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <ratio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// The sink's format, which the recorder keeps: 48000 Hz, mono, 16-bit.
constexpr int kSoundServerRateHz = 48000;
// The recorder reads 10 ms at a time.
constexpr size_t kRecorderStretchSamples = kSoundServerRateHz / 100;

// How many cycles a PipeWire server's log reports the client stream named stream late for:
// its graph's "client too slow" lines that name the node as "(stream-id)".
inline size_t lateCyclesOf(const std::string& stream, const std::string& log) {
    const std::string named = "(" + stream + "-";
    auto namesTheStream = [&](const std::string& line) {
        const size_t at = line.find(named);
        if (at == std::string::npos)
            return false;
        const size_t id = at + named.size(), end = line.find(')', id);
        return end != std::string::npos && end > id &&
               line.find_first_not_of("0123456789", id) == end;
    };
    std::istringstream lines(log);
    size_t count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line.find("client too slow!") != std::string::npos && namesTheStream(line);
    return count;
}

// Whether a client of the server at address opens a recording of source before deadline. On
// a main loop of its own, so that it gives up at the deadline: libpulse waits 30 s for a server
// that took the connection to answer.
inline bool opensARecordingBy(const std::string& address, const std::string& source,
                              std::chrono::steady_clock::time_point deadline) {
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "probe");
    pa_stream* stream = nullptr;
    bool failed = pa_context_connect(context, address.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0;
    bool recording = false;
    while (!failed && !recording && std::chrono::steady_clock::now() < deadline) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY && stream == nullptr) {
            const pa_sample_spec format{PA_SAMPLE_S16LE, kSoundServerRateHz, 1};
            stream = pa_stream_new(context, "probe", &format, nullptr);
            failed = stream == nullptr || pa_stream_connect_record(stream, source.c_str(), nullptr,
                                                                   PA_STREAM_NOFLAGS) < 0;
        }
        if (stream != nullptr && !failed) {
            recording = pa_stream_get_state(stream) == PA_STREAM_READY;
            failed = !PA_STREAM_IS_GOOD(pa_stream_get_state(stream));
        }
        failed = failed || !PA_CONTEXT_IS_GOOD(state);
        // Waits for the server's next word for 10 ms at most.
        if (!failed && !recording)
            failed = pa_mainloop_prepare(loop, 10000) < 0 || pa_mainloop_poll(loop) < 0 ||
                     pa_mainloop_dispatch(loop) < 0;
    }
    if (stream != nullptr) {
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return recording;
}

// A private sound server in a folder of its own: a null sink at the player's rate as its
// default sink, and the PulseAudio protocol on a socket in the folder, open to every user (the
// player may run as nobody). No configuration from the user's home, nothing of the user's own
// session, no autospawn for its clients.
//
// The server is PulseAudio where it is installed, else PipeWire with pipewire-pulse and
// wireplumber: whichever the machine has. SOUND_SERVER=pulseaudio or SOUND_SERVER=pipewire
// picks one for a run, so a machine with both can test each.
class SoundServer {
public:
    explicit SoundServer(const TempDir& dir) : dir_(dir) {
        mkdir(dir_.file("runtime").c_str(), 0700);
        writeText("client.conf", "autospawn = no\n");
        // libpulse loads a cookie for every connection and, where it can neither read one
        // nor make one (a user without a home of their own, or whose config home is another
        // user's), says so on standard error. The server takes clients without one: this one
        // only keeps its clients quiet, readable by every user the player may run as.
        writeText(kClientCookie, std::string(kCookieBytes, '\0'));
        chmod(dir_.file(kClientCookie).c_str(), 0644);
        // SDL's device-watching thread leaves a query of libpulse's unfinished when the audio
        // subsystem quits; in a sanitizer build that is not the program's leak.
        writeText("leaks.supp", "leak:libpulse.so\n");
        const char* chosen = std::getenv("SOUND_SERVER");
        name_ = chosen != nullptr && *chosen != '\0' ? chosen
                : !findProgram("pulseaudio").empty() ? "pulseaudio"
                                                     : "pipewire";
        startChosen();
    }
    ~SoundServer() { stop(); }
    // Ends the server, as a desktop's server that goes away does.
    void stop() {
        if (process_)
            process_->stop(SIGTERM, std::chrono::seconds(3));
    }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Waits until the server answers; false and a reason when it does not. One that is still
    // running but has not answered within its start limit is started once more, afresh: a
    // private PipeWire on a busy machine, once in several hundred starts, took connections
    // and never opened a stream.
    bool waitUntilReady(std::string& reason) {
        if (answersWithinStartLimit())
            return true;
        if (reason_.empty()) {
            std::cerr << name_ << " did not answer within its start limit (its log ends: "
                      << lastLine(dir_.file("server.err")) << "); starting it again\n";
            stop();
            unlink(socketPath().c_str());
            startChosen();
            if (answersWithinStartLimit())
                return true;
        }
        if (reason_.empty())
            reason_ = name_ + " did not answer within its start limit, twice (its log ends: " +
                      lastLine(dir_.file("server.err")) + ")";
        reason = reason_;
        return false;
    }

    // What a client needs to find this server and nothing else, with a cookie it can read.
    std::vector<std::string> clientEnvironment() const {
        std::vector<std::string> environment = homeEnvironment();
        environment.push_back("PULSE_SERVER=" + address());
        environment.push_back("PULSE_CLIENTCONFIG=" + dir_.file("client.conf"));
        environment.push_back("PULSE_COOKIE=" + dir_.file(kClientCookie));
        const char* leak_options = std::getenv("LSAN_OPTIONS");
        environment.push_back(
            "LSAN_OPTIONS=" + (leak_options != nullptr ? std::string(leak_options) + ":" : "") +
            "suppressions=" + dir_.file("leaks.supp"));
        return environment;
    }

    std::string address() const { return "unix:" + socketPath(); }
    // The fragments a recorder of the sink asks the server for. PulseAudio sends 10 ms ones
    // at no cost to its playback streams. PipeWire runs its whole graph in the shortest
    // cycle any stream asks for, and its pulse server must answer every cycle of every stream
    // in time: a recorder asking for 10 ms would make it run in cycles of 256 samples
    // (5.3 ms), missed now and then on a busy machine (whole cycles of silence put into the
    // recording or lost from it, that nobody running the player alone hears). There it asks
    // for 2048 samples (42.7 ms), the longest cycle PipeWire runs by default, which is the
    // one a player whose stream the server holds 500 ms of gets alone (play keeps 550-700 ms
    // ahead of the speaker in all).
    size_t recorderFragmentSamples() const {
        return name_ == "pipewire" ? kPipeWireCycleSamples : kRecorderStretchSamples;
    }
    // How far a playing stream's progress may run ahead of the clock and back between the
    // server's reports of it: PipeWire takes a stream's audio a graph cycle at a time;
    // PulseAudio's sink keeps the time to within a few ms.
    double timingGrain_ms() const {
        return name_ == "pipewire" ? kPipeWireCycleSamples * 1000.0 / kSoundServerRateHz : 0;
    }
    // "pulseaudio" or "pipewire".
    const std::string& name() const { return name_; }
    // The process group that holds the whole server (-1 when it did not start).
    pid_t processGroup() const { return process_ ? process_->pid() : -1; }
    // The socket clients connect to; it exists once the server listens.
    std::string socketPath() const { return dir_.file("native"); }
    static std::string monitorName() { return sinkName() + ".monitor"; }
    // The name the recorder of the sink gives itself as a client.
    static std::string recorderName() { return "sink-recorder"; }

    // The cycles so far in which the server itself was not run in time: PipeWire's graph
    // reports each stream of its pulse server that had not finished a cycle when the next
    // one began ("client too slow"), and that stream's audio of the cycle is lost. The
    // recorder's stream is in every cycle and does no more than copy: when it is late, the
    // pulse server's thread was not run (a virtual machine's host can hold a core for
    // 100 ms), and no stream of it was served, whatever its clients did. PulseAudio's sink
    // renders what it missed once it runs again, and loses nothing: there the count stays 0.
    size_t missedCycles() const {
        if (name_ != "pipewire")
            return 0;
        return lateCyclesOf(recorderName(), testsupport::readText(dir_.file("server.err")));
    }

private:
    // The longest cycle PipeWire's graph runs in by default (42.7 ms at 48000 Hz): the one a
    // player whose stream the server holds 500 ms of gets, with the recorder asking for no
    // shorter one.
    static constexpr size_t kPipeWireCycleSamples = 2048;
    // The cookie the clients are given, and the size libpulse reads.
    static constexpr const char* kClientCookie = "client-cookie";
    static constexpr size_t kCookieBytes = 256;

    static std::string sinkName() { return "recorder"; }

    void startPulseAudio() {
        const std::string pulseaudio = findProgram("pulseaudio");
        if (pulseaudio.empty()) {
            reason_ = programMissing("pulseaudio", "pulseaudio");
            return;
        }
        writeText("server.pa", "load-module module-null-sink sink_name=" + sinkName() +
                                   " format=s16le rate=48000 channels=1\n"
                                   "set-default-sink " +
                                   sinkName() +
                                   "\n"
                                   "load-module module-native-protocol-unix socket=" +
                                   socketPath() + " auth-anonymous=1\n");
        SpawnOptions options = serverOptions();
        options.environment.push_back("PULSE_RUNTIME_PATH=" + dir_.file("runtime"));
        options.environment.push_back("PULSE_STATE_PATH=" + dir_.file("state"));
        // -n: no default script; the server runs as root as well (with a warning), and
        // never leaves on its own.
        start(pulseaudio,
              {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
               "--log-target=stderr", "-F", dir_.file("server.pa")},
              options);
    }

    // PipeWire with its packaged configuration plus a drop-in from the folder's config home:
    // the null sink, and wireplumber (which links streams to the default sink) and
    // pipewire-pulse started by PipeWire once it listens. pipewire-pulse makes its socket
    // "native" in PULSE_RUNTIME_PATH, open to every user. wireplumber wants a session bus:
    // dbus-run-session gives the three a private one, never the user's.
    void startPipeWire() {
        const std::string dbus_run_session = findProgram("dbus-run-session");
        const struct {
            const char* program;
            const char* package;
        } needed[] = {{"pipewire", "pipewire"},
                      {"pipewire-pulse", "pipewire-pulse"},
                      {"wireplumber", "wireplumber"},
                      {"dbus-run-session", "dbus-bin"}};
        for (const auto& need : needed)
            if (findProgram(need.program).empty()) {
                reason_ = programMissing(need.program, need.package);
                return;
            }
        mkdir(dir_.file("config").c_str(), 0700);
        mkdir(dir_.file("config/pipewire").c_str(), 0700);
        mkdir(dir_.file("config/pipewire/pipewire.conf.d").c_str(), 0700);
        writeText("config/pipewire/pipewire.conf.d/recorder.conf",
                  "context.objects = [\n"
                  "  { factory = adapter\n"
                  "    args = { factory.name = support.null-audio-sink node.name = \"" +
                      sinkName() +
                      "\"\n"
                      "             media.class = \"Audio/Sink\" audio.rate = 48000\n"
                      "             audio.channels = 1 audio.position = \"MONO\"\n"
                      "             object.linger = true } }\n"
                      "]\n"
                      "context.exec = [\n"
                      "  { path = \"wireplumber\" }\n"
                      "  { path = \"pipewire-pulse\" }\n"
                      "]\n");
        SpawnOptions options = serverOptions();
        options.environment.push_back("PULSE_RUNTIME_PATH=" + dir_.file("."));
        options.environment.push_back("PIPEWIRE_REMOTE=pipewire-0");
        // Warnings, and the graph's reports of streams late for a cycle (missedCycles()).
        options.environment.push_back("PIPEWIRE_DEBUG=W,pw.node:I");
        start(dbus_run_session, {"--", findProgram("pipewire")}, options);
    }

    SpawnOptions serverOptions() const {
        SpawnOptions options;
        options.stdout_path = dir_.file("server.out");
        options.stderr_path = dir_.file("server.err");
        options.environment = homeEnvironment();
        return options;
    }

    void start(const std::string& program, const std::vector<std::string>& arguments,
               const SpawnOptions& options) {
        process_ = std::make_unique<BackgroundProgram>(program, arguments, options);
    }

    void startChosen() {
        if (name_ == "pulseaudio")
            startPulseAudio();
        else if (name_ == "pipewire")
            startPipeWire();
        else
            reason_ = "SOUND_SERVER=" + name_ + " is neither pulseaudio nor pipewire";
    }

    // Probes until the server answers, for at most its start limit; false when it did not,
    // with reason_ set when it did not start at all.
    bool answersWithinStartLimit() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (reason_.empty()) {
            if (opensARecordingBy(address(), monitorName(), deadline))
                return true;
            if (!process_->running())
                reason_ = name_ + " did not start: " + lastLine(dir_.file("server.err"));
            else if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::vector<std::string> homeEnvironment() const {
        return {"HOME=" + dir_.file("home"), "XDG_RUNTIME_DIR=" + dir_.file("runtime"),
                "XDG_CONFIG_HOME=" + dir_.file("config")};
    }

    void writeText(const std::string& name, const std::string& text) const {
        dir_.write(name, std::vector<uint8_t>(text.begin(), text.end()));
    }

    static std::string lastLine(const std::string& path) {
        std::string text = testsupport::readText(path);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text.substr(text.rfind('\n') + 1);
    }

    const TempDir& dir_;
    std::string name_;  // "pulseaudio" or "pipewire"
    std::string reason_;
    std::unique_ptr<BackgroundProgram> process_;
};

// Records the server's null sink from its monitor, 10 ms at a time, for as long as it lives,
// and notes on the test's own clock when each stretch was read.
class Recorder {
public:
    explicit Recorder(const SoundServer& server)
        : count_back_at_rate_(server.name() == "pipewire") {
        const pa_sample_spec format{PA_SAMPLE_S16LE, kSoundServerRateHz, 1};
        pa_buffer_attr buffer{};
        buffer.maxlength = static_cast<uint32_t>(-1);
        buffer.fragsize = static_cast<uint32_t>(server.recorderFragmentSamples() * sizeof(int16_t));
        int error = 0;
        stream_ = pa_simple_new(server.address().c_str(), SoundServer::recorderName().c_str(),
                                PA_STREAM_RECORD, SoundServer::monitorName().c_str(), "recording",
                                &format, nullptr, &buffer, &error);
        if (stream_ == nullptr) {
            reason_ = pa_strerror(error);
            return;
        }
        thread_ = std::thread([this] { record(); });
    }
    ~Recorder() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (stream_ != nullptr)
            pa_simple_free(stream_);
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    bool recording() const { return stream_ != nullptr && !failed_; }
    const std::string& reason() const { return reason_; }

    // std::vector<int16_t> recorded so far, counted from the start.
    size_t recorded() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return first_kept_ + samples_.size();
    }
    // The samples from first on (those from before first are forgotten).
    std::vector<int16_t> takeFrom(size_t first) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const size_t skip = std::min(first - std::min(first, first_kept_), samples_.size());
        std::vector<int16_t> taken(samples_.begin() + static_cast<ptrdiff_t>(skip), samples_.end());
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<ptrdiff_t>(skip));
        first_kept_ += skip;
        return taken;
    }
    // When sample number index (counted from the start) had been sounded at the latest: when
    // the stretch that holds it was read. On PipeWire, whose sink hands its monitor each cycle
    // as the cycle starts, by the graph's clock, every later read bounds it too, counting
    // back at the rate: the least such bound over the next second takes out the time the
    // sound waited in the recorder's 42.7 ms fragments. PulseAudio's sink renders ahead of
    // what it plays and takes back what a flush drops, so there a later read says nothing
    // about when an earlier sample was heard.
    std::chrono::steady_clock::time_point soundedBy(size_t index) const {
        const std::lock_guard<std::mutex> lock(mutex_);
        auto mark = std::upper_bound(marks_.begin(), marks_.end(), index,
                                     [](size_t at, const Mark& m) { return at < m.end; });
        if (mark == marks_.end())
            return std::chrono::steady_clock::time_point::max();
        if (!count_back_at_rate_)
            return mark->read_at;
        auto latest = mark->read_at;
        for (; mark != marks_.end() && mark->end <= index + kSoundServerRateHz; ++mark) {
            const std::chrono::nanoseconds since_index((mark->end - 1 - index) * std::nano::den /
                                                       kSoundServerRateHz);
            latest = std::min(latest, mark->read_at - since_index);
        }
        return latest;
    }

private:
    // The stretch up to sample end was read at read_at.
    struct Mark {
        size_t end;
        std::chrono::steady_clock::time_point read_at;
    };

    void record() {
        std::vector<int16_t> stretch(kRecorderStretchSamples);
        while (!stop_) {
            int error = 0;
            if (pa_simple_read(stream_, stretch.data(), stretch.size() * sizeof(int16_t), &error) <
                0) {
                failed_ = true;
                return;
            }
            const std::chrono::steady_clock::time_point read_at = std::chrono::steady_clock::now();
            const std::lock_guard<std::mutex> lock(mutex_);
            samples_.insert(samples_.end(), stretch.begin(), stretch.end());
            marks_.push_back({first_kept_ + samples_.size(), read_at});
        }
    }

    const bool count_back_at_rate_;  // see soundedBy()
    pa_simple* stream_ = nullptr;
    std::string reason_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    mutable std::mutex mutex_;
    std::vector<int16_t> samples_;
    size_t first_kept_ = 0;
    std::vector<Mark> marks_;
};

}  // namespace testsupport
