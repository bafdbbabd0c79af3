// Fuzzes the player's loop on the recording machine. The first input byte picks the outputs
// (modulo 3: FM only as with -a, speaker only as with -s, both), the rest is the tune file,
// read through stdio as the player reads it. A key arrives after kMaxPasses delays, so no
// input plays longer than that many passes.
//
// Invariants (a violation aborts):
//   - the run ends, after at most kMaxPasses passes of delNum ms each; when it ended at the
//     key, the key is still queued;
//   - FM only never touches the speaker, speaker only never touches a port;
//   - every register write is a select on 0x388 and a data write on 0x389, each followed by
//     its status reads (6 and 35), and no port other than those two is used;
//   - in a pass the chip only gets key-offs and key-ons of channels 0-2, a key-on with the
//     key bit set, and the speaker a tone of 19 Hz or more, after a nosound;
//   - after the last pass, with FM: channels 0-2 keyed off, then the full reset; with the
//     speaker: it ends silenced; nothing else follows;
//   - the passes match a model of the loop worked out here from the tune bytes: as many
//     passes, and in each the same parts struck anew, the same channels keyed on (a pitch
//     below the top of the block table) and the same speaker tone. The model takes positions
//     and durations as signed 16-bit values, bytes past the end of the file as 0, and a part
//     whose position or following offset leaves 0..32767 as ended.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/pc_hardware.h"
#include "platform/platform.h"
#include "platform/recording_machine.h"
#include "play/sequencer.h"
#include "play/soundcard.h"

namespace {

using platform::RecordingMachine;
using Kind = RecordingMachine::Kind;
using Event = RecordingMachine::Event;
using RegisterWrite = std::pair<uint8_t, uint8_t>;

constexpr int64_t kMaxPasses = 2000;
constexpr int kReadsAfterSelect = 6;
constexpr int kReadsAfterData = 35;

[[noreturn]] void violated(const char* what, size_t at) {
    std::fprintf(stderr, "fuzz_play: %s (event %zu)\n", what, at);
    std::abort();
}

void require(bool holds, const char* what, size_t at = 0) {
    if (!holds)
        violated(what, at);
}

// Key-offs of channels 0-2, then the reset: 0x01..0xF5 cleared, waveform select, rhythm mode.
std::vector<RegisterWrite> silencingWrites() {
    std::vector<RegisterWrite> writes = {{0xB0, 0}, {0xB1, 0}, {0xB2, 0}};
    for (int reg = 0x01; reg <= 0xF5; ++reg)
        writes.emplace_back(static_cast<uint8_t>(reg), 0);
    writes.emplace_back(0x01, 0x20);
    writes.emplace_back(0xBD, 0x20);
    return writes;
}

// Folds the port traffic into register writes, checking the pacing of each one.
std::vector<RegisterWrite> registerWrites(const std::vector<Event>& events, size_t from,
                                          size_t to) {
    std::vector<RegisterWrite> writes;
    size_t i = from;
    auto reads = [&](int count) {
        for (int k = 0; k < count; ++k, ++i) {
            require(i < to && events[i].kind == Kind::PortRead &&
                        events[i].port == platform::kFmSelectPort,
                    "register write not paced by its status reads", i);
        }
    };
    while (i < to) {
        const Event& select = events[i];
        if (select.kind != Kind::PortWrite && select.kind != Kind::PortRead) {
            ++i;
            continue;
        }
        require(select.kind == Kind::PortWrite && select.port == platform::kFmSelectPort,
                "port traffic that is not a register select", i);
        ++i;
        reads(kReadsAfterSelect);
        require(i < to && events[i].kind == Kind::PortWrite &&
                    events[i].port == platform::kFmDataPort,
                "register select without its data write", i);
        writes.emplace_back(static_cast<uint8_t>(select.value),
                            static_cast<uint8_t>(events[i].value));
        ++i;
        reads(kReadsAfterData);
    }
    return writes;
}

// What one pass does, as the model sees it.
struct ModelPass {
    bool struck[3] = {};         // a new note read and started
    bool keyedOn[3] = {};        // and, on FM, keyed on
    int32_t speakerDivisor = 0;  // part 1's tone on the speaker, 0 if none
};

std::vector<ModelPass> modelPasses(const uint8_t* tune, size_t size) {
    auto byteAt = [&](int32_t at) -> unsigned {
        return at >= 0 && static_cast<size_t>(at) < size ? tune[at] : 0;
    };
    auto le16 = [&](int32_t at) {
        return static_cast<int16_t>(byteAt(at) | (byteAt(at + 1) << 8));
    };
    const int16_t following[3] = {le16(2), le16(4), le16(6)};
    int16_t placer[3] = {le16(0), le16(2), le16(4)};
    int16_t left[3] = {0, 0, 0};
    std::vector<ModelPass> passes;
    for (;;) {
        ModelPass pass;
        for (int k = 0; k < 3; ++k) {
            if (left[k] > 0)
                continue;
            const int32_t at = placer[k] >= 0 ? placer[k] : -65536;  // an ended part reads 0s
            left[k] = static_cast<int16_t>(byteAt(at) | (byteAt(at + 1) << 8));
            const unsigned noteHi = byteAt(at + 2);
            const unsigned divisor = ((noteHi & 0x3F) << 4) | (byteAt(at + 3) & 0x0F);
            const int32_t hz = noteHi == 0 || divisor == 0
                                   ? 0
                                   : kPlayerHzNumerator / static_cast<int32_t>(divisor);
            placer[k] =
                placer[k] < 0 || placer[k] > 32767 - 5 ? -1 : static_cast<int16_t>(placer[k] + 5);
            pass.struck[k] = true;
            pass.keyedOn[k] = hz <= 6208;  // the last block ends at 6208.4312 Hz
            if (k == 0 && hz % 65536 >= 19)
                pass.speakerDivisor = static_cast<int32_t>(platform::kPitClockHz / (hz % 65536));
        }
        passes.push_back(pass);
        bool ended = passes.size() == static_cast<size_t>(kMaxPasses);
        for (int k = 0; k < 3; ++k) {
            left[k] = static_cast<int16_t>(left[k] - 1);
            ended = ended || placer[k] < 0 || following[k] < 0 || following[k] - 2 < placer[k];
        }
        if (ended)
            return passes;
    }
}

// Compares each pass, from the end of the card set-up to its delay, with the model.
void checkAgainstModel(const std::vector<Event>& events, size_t from,
                       const std::vector<ModelPass>& model) {
    size_t pass = 0;
    ModelPass seen;
    uint8_t selected = 0;
    for (size_t i = from; i < events.size() && pass < model.size(); ++i) {
        const Event& event = events[i];
        if (event.kind == Kind::PortWrite && event.port == platform::kFmSelectPort)
            selected = static_cast<uint8_t>(event.value);
        if (event.kind == Kind::PortWrite && event.port == platform::kFmDataPort &&
            selected >= 0xB0 && selected <= 0xB2) {
            const int channel = selected - 0xB0;
            if (event.value == 0)
                seen.struck[channel] = true;
            if (event.value & 0x20)
                seen.keyedOn[channel] = true;
        }
        if (event.kind == Kind::SpeakerOff)
            seen.struck[0] = true;
        if (event.kind == Kind::SpeakerOn)
            seen.speakerDivisor = event.value;
        if (event.kind != Kind::Delay)
            continue;

        const ModelPass& expected = model[pass];
        for (int k = 0; k < 3; ++k) {
            const bool output = adlibPlay || (k == 0 && speakerPlay);
            require(seen.struck[k] == (expected.struck[k] && output),
                    "a part struck other than the model says", i);
            require(seen.keyedOn[k] == (expected.keyedOn[k] && adlibPlay),
                    "a channel keyed on other than the model says", i);
        }
        require(seen.speakerDivisor == (speakerPlay ? expected.speakerDivisor : 0),
                "a speaker tone other than the model says", i);
        seen = ModelPass{};
        ++pass;
    }
    require(pass == model.size(), "fewer passes than the model says");
}

void checkOutputsSeparate(const std::vector<Event>& events) {
    for (size_t i = 0; i < events.size(); ++i) {
        const Kind kind = events[i].kind;
        if (!adlibPlay && (kind == Kind::PortWrite || kind == Kind::PortRead))
            violated("speaker-only run touched the FM chip", i);
        if (!speakerPlay && (kind == Kind::SpeakerOn || kind == Kind::SpeakerOff))
            violated("FM-only run touched the speaker", i);
    }
}

// The passes: from the end of the card set-up to the last delay.
void checkPasses(const std::vector<Event>& events, size_t from, size_t to) {
    for (const auto& [reg, value] : registerWrites(events, from, to)) {
        const bool keyOff = reg >= 0xB0 && reg <= 0xB2 && value == 0;
        const bool fnumber = reg >= 0xA0 && reg <= 0xA2;
        const bool keyOn = reg >= 0xB0 && reg <= 0xB2 && (value & 0xE0) == 0x20;
        require(keyOff || fnumber || keyOn,
                "a pass wrote a register other than a key-off or key-on");
    }
    bool silenced = false;
    for (size_t i = from; i < to; ++i) {
        const Event& event = events[i];
        if (event.kind == Kind::SpeakerOff)
            silenced = true;
        if (event.kind == Kind::SpeakerOn) {
            require(silenced, "speaker tone started without a nosound before it", i);
            require(event.value > 0 &&
                        platform::kPitClockHz / event.value >= platform::kLowestSpeakerHz,
                    "speaker tone below 19 Hz", i);
            silenced = false;
        }
        if (event.kind == Kind::Delay)
            require(event.value == delNum, "a pass waited other than delNum", i);
    }
}

// After the last delay: the key test, then silencing, then nothing.
void checkEnding(const RecordingMachine& machine, size_t lastDelay) {
    const auto& events = machine.events();
    std::vector<RegisterWrite> writes = registerWrites(events, lastDelay + 1, events.size());
    if (adlibPlay) {
        require(writes == silencingWrites(),
                "FM channels not keyed off and chip not reset at the end");
    } else {
        require(writes.empty(), "register writes after the last pass of a speaker-only run");
    }
    int64_t speakerEvents = 0;
    for (size_t i = lastDelay + 1; i < events.size(); ++i) {
        if (events[i].kind == Kind::SpeakerOn)
            violated("speaker tone started after the last pass", i);
        if (events[i].kind == Kind::SpeakerOff)
            ++speakerEvents;
    }
    require(speakerEvents == (speakerPlay ? 1 : 0), "speaker not silenced once at the end");
    if (speakerPlay) {
        size_t last = events.size();
        while (last > 0 && events[last - 1].kind != Kind::SpeakerOff)
            --last;
        for (size_t i = last; i < events.size(); ++i) {
            require(events[i].kind != Kind::PortWrite && events[i].kind != Kind::SpeakerOn,
                    "output touched after the speaker was silenced", i);
        }
    }
}

std::FILE* openTune(const uint8_t* data, size_t size, std::vector<uint8_t>& bytes) {
    if (size == 0)
        return std::tmpfile();  // fmemopen refuses an empty buffer
    bytes.assign(data, data + size);
    return fmemopen(bytes.data(), bytes.size(), "rb");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const int outputs = data[0] % 3;
    adlibPlay = outputs != 1;
    speakerPlay = outputs != 0;

    std::vector<uint8_t> tune;
    std::FILE* SNDFile = openTune(data + 1, size - 1, tune);
    if (SNDFile == nullptr)
        violated("cannot open the tune in memory", 0);

    RecordingMachine machine;
    machine.pressKeyAfterDelay(kMaxPasses);
    platform::installMachine(&machine);
    if (adlibPlay)
        initSoundcard();
    const size_t setupEnd = machine.events().size();
    playTune(SNDFile);
    platform::installMachine(nullptr);
    std::fclose(SNDFile);

    const auto& events = machine.events();
    const int64_t passes = machine.delayCount();
    require(passes >= 1 && passes <= kMaxPasses, "pass count outside 1..kMaxPasses");
    if (passes == kMaxPasses)
        require(machine.keysWaiting() == 1, "the key was consumed");
    size_t lastDelay = events.size();
    while (events[lastDelay - 1].kind != Kind::Delay)
        --lastDelay;
    --lastDelay;

    checkOutputsSeparate(events);
    registerWrites(events, 0, setupEnd);  // the card set-up is paced like every write
    checkPasses(events, setupEnd, lastDelay + 1);
    checkEnding(machine, lastDelay);
    const std::vector<ModelPass> model = modelPasses(data + 1, size - 1);
    require(static_cast<size_t>(passes) == model.size(), "pass count differs from the model");
    checkAgainstModel(events, setupEnd, model);
    return 0;
}
