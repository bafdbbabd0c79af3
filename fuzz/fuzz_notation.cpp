// tunec's two directions on any bytes. As notation: parsed without a crash, and a tune that
// compiles comes back from its SND bytes unchanged. As an SND file: a file the reader takes
// comes back byte for byte through the notation it is written in.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/notation.h"
#include "tools/notation_writer.h"
#include "tools/snd_reading.h"

namespace {

// snd, read and written out and compiled again, must be snd.
void roundTrip(const std::vector<uint8_t>& snd) {
    std::string problem;
    const std::optional<Tune> tune = readSnd(snd, problem);
    if (!tune) {
        return;
    }
    const std::string text = writeNotation(*tune);
    try {
        if (encodeSnd(parseTune(text)) == snd) {
            return;
        }
        std::fprintf(stderr, "the notation compiles to other bytes:\n%s", text.c_str());
    } catch (const NotationError& error) {
        std::fprintf(stderr, "the notation is refused at line %d: %s\n%s", error.line, error.what(),
                     text.c_str());
    }
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    roundTrip(std::vector<uint8_t>(data, data + size));
    try {
        roundTrip(
            encodeSnd(parseTune(std::string_view(reinterpret_cast<const char*>(data), size))));
    } catch (const NotationError&) {
    }
    return 0;
}
