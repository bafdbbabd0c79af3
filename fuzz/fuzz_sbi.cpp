// Fuzzes LoadSBI: the input is written to a file of this process's own, loaded into an
// instrument that holds a known pattern, and the file is removed again.
//
// Invariants (a violation aborts):
//   - LoadSBI returns 1 for the existing file;
//   - instrument byte i holds file byte 36 + i where the file has it, and keeps its previous
//     value where it does not;
//   - once the file is removed, LoadSBI returns 0 and leaves the instrument as it was.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "adlib/adlib.h"

namespace {

constexpr size_t kSbiHeaderBytes = 36;

[[noreturn]] void violated(const char* what) {
    std::fprintf(stderr, "fuzz_sbi: %s\n", what);
    std::abort();
}

const std::string& scratchPath() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/fuzz_sbi." + std::to_string(getpid()) +
               ".sbi";
    }();
    return path;
}

void writeScratch(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(scratchPath().c_str(), "wb");
    if (file == nullptr)
        violated("cannot create the scratch file");
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written)
        violated("cannot write the scratch file");
}

// A different byte in every field, so that a field loaded from the wrong place shows.
FMInstrument pattern(uint8_t seed) {
    FMInstrument ins;
    auto* raw = reinterpret_cast<uint8_t*>(&ins);
    for (size_t i = 0; i < sizeof ins; ++i)
        raw[i] = static_cast<uint8_t>(seed + 0x35 * i);
    return ins;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The last byte seeds the pattern, so the kept values vary too.
    const FMInstrument before = pattern(size > 0 ? data[size - 1] : 0);
    writeScratch(data, size);

    FMInstrument ins = before;
    if (LoadSBI(scratchPath().c_str(), ins) != 1)
        violated("LoadSBI failed on an existing file");
    const auto* got = reinterpret_cast<const uint8_t*>(&ins);
    const auto* kept = reinterpret_cast<const uint8_t*>(&before);
    for (size_t i = 0; i < sizeof ins; ++i) {
        const size_t at = kSbiHeaderBytes + i;
        const uint8_t expected = at < size ? data[at] : kept[i];
        if (got[i] != expected)
            violated(at < size ? "field not loaded from the file"
                               : "field not supplied by the file was changed");
    }

    std::remove(scratchPath().c_str());
    const FMInstrument loaded = ins;
    if (LoadSBI(scratchPath().c_str(), ins) != 0)
        violated("LoadSBI succeeded on a removed file");
    if (std::memcmp(&ins, &loaded, sizeof ins) != 0)
        violated("a failed LoadSBI changed the instrument");
    return 0;
}
