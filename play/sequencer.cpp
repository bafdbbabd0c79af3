/*
 * Plays the three parts of a tune in one loop whose pass is one tick. playTune decodes the header
 * into a start position for each part, and a part then reads its next note whenever the current
 * one has no ticks left. Notes are struck first, then the loop waits, counts the tick off each
 * part and decides whether to go on. The adlibPlay and speakerPlay flags must be set beforehand
 * and stay as they are, as silenceOutputs goes by them too.
 */
#include "play/sequencer.h"

#include "adlib/adlib.h"
#include "platform/platform.h"
#include "play/note_reader.h"
#include "tunefile/tunefile.h"

bool adlibPlay = false;
bool speakerPlay = false;

namespace {

struct currentNotesType {
    currentNoteType firstPartNote;
    currentNoteType secondPartNote;
    currentNoteType thirdPartNote;
};

SNDHeader readHeader(std::FILE* SNDFile) {
    // Zeroed first, so a file shorter than the header decodes with zeros in place of the bytes it
    // lacks.
    uint8_t bytes[kSndHeaderSize] = {};
    std::fread(bytes, 1, kSndHeaderSize, SNDFile);
    return decodeHeader(bytes);
}

// A part has run out once its position passed the trailer's 2 bytes before the following
// part, or left the file's signed 16-bit range (its own or the following offset past
// kLargestPosition).
bool partHasEnded(int16_t placer, int16_t followingPart) {
    if (!positionIsInFile(placer) || !positionIsInFile(followingPart))
        return true;
    // With the following part at 100, a position of 98 plays on and 99 has ended.
    return followingPart - kPartTrailerBytes < placer;
}

// A new note on an FM channel is always struck anew: key-off first, even on the same pitch.
void startFmNote(uint8_t channel, float frequency) {
    FMKeyOff(channel);
    playFrequency(channel, frequency);
}

void startSpeakerNote(float frequency) {
    platform::nosound();
    // The whole hertz, as an unsigned 16-bit value: 99320 Hz sounds as 33784 Hz.
    platform::sound(static_cast<uint16_t>(static_cast<int32_t>(frequency)));
}

int16_t oneTickLess(int16_t durationLeft) {
    return static_cast<int16_t>(static_cast<uint16_t>(durationLeft) - 1u);
}

}  // namespace

void playTune(std::FILE* SNDFile) {
    bool stillPlaying = true;
    SNDHeader header = readHeader(SNDFile);
    auto firstPart = static_cast<int16_t>(header.firstPart);
    auto secondPart = static_cast<int16_t>(header.secondPart);
    auto thirdPart = static_cast<int16_t>(header.thirdPart);
    auto endOfMusic = static_cast<int16_t>(header.endOfMusic);
    int16_t placer1 = firstPart;
    int16_t placer2 = secondPart;
    int16_t placer3 = thirdPart;
    // No ticks are left in any part, so the first pass reads a note for all three.
    currentNotesType currentNoteData{{0.0f, 0}, {0.0f, 0}, {0.0f, 0}};
    currentNoteType& firstPartNote = currentNoteData.firstPartNote;
    currentNoteType& secondPartNote = currentNoteData.secondPartNote;
    currentNoteType& thirdPartNote = currentNoteData.thirdPartNote;

    while (stillPlaying) {
        // A duration of 0 still lasts one tick: it drops to -1 after the wait, and the next pass
        // reads on.
        if (firstPartNote.durationLeft <= 0) {
            readNote(SNDFile, firstPartNote, placer1);
            if (adlibPlay)
                startFmNote(0, firstPartNote.frequency);
            if (speakerPlay)
                startSpeakerNote(firstPartNote.frequency);
        }
        if (secondPartNote.durationLeft <= 0) {
            readNote(SNDFile, secondPartNote, placer2);
            if (adlibPlay)
                startFmNote(1, secondPartNote.frequency);
        }
        if (thirdPartNote.durationLeft <= 0) {
            readNote(SNDFile, thirdPartNote, placer3);
            if (adlibPlay)
                startFmNote(2, thirdPartNote.frequency);
        }
        platform::delay(delNum);
        firstPartNote.durationLeft = oneTickLess(firstPartNote.durationLeft);
        secondPartNote.durationLeft = oneTickLess(secondPartNote.durationLeft);
        thirdPartNote.durationLeft = oneTickLess(thirdPartNote.durationLeft);
        // Tested after the wait, so even an empty tune lasts one tick. The first part to run out
        // ends the others too, whatever ticks their notes have left.
        if (partHasEnded(placer1, secondPart) || partHasEnded(placer2, thirdPart) ||
            partHasEnded(placer3, endOfMusic)) {
            stillPlaying = false;
        }
        if (platform::kbhit())
            stillPlaying = false;
    }
    silenceOutputs();
}

void silenceOutputs() {
    if (adlibPlay) {
        FMKeyOff(0);
        FMKeyOff(1);
        FMKeyOff(2);
        FMReset();
    }
    if (speakerPlay)
        platform::nosound();
}
