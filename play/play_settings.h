#pragma once
// What is asked of a run, live or into a file: the outputs it plays on, the parts that
// sound, how many times the tune plays and how long its end fades.
#include <cstdint>

constexpr int kTuneParts = 3;
constexpr unsigned kAllParts = (1u << kTuneParts) - 1;

struct PlaySettings {
    bool fm = false;             // -a: the three parts on the FM chip
    bool speaker = false;        // -s: part 1 on the PC speaker
    unsigned parts = kAllParts;  // --parts: bit p - 1 is set when part p sounds
    int loops = 1;               // --loop N: the tune N times back to back
    int64_t fade_ns = 0;         // --fade SECONDS: the end of the last loop fades out
};
