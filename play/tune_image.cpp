#include "play/tune_image.h"

bool loadTune(const std::string& path, TuneImage& tune) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    tune.file = wholefile::identityOfDescriptor(fileno(file));
    tune.bytes.assign(kReachableTuneBytes, 0);
    tune.bytes.resize(std::fread(tune.bytes.data(), 1, tune.bytes.size(), file));
    // The rest is only counted, as far as a header's offsets can point.
    tune.size = tune.bytes.size();
    uint8_t scratch[4096];
    while (tune.size <= kLargestHeaderOffset && !std::feof(file) && !std::ferror(file))
        tune.size += std::fread(scratch, 1, sizeof scratch, file);
    const bool read_failed = std::ferror(file) != 0;
    std::fclose(file);
    return !read_failed;
}

TuneStream openTuneStream(const TuneImage& tune) {
    static uint8_t no_bytes = 0;  // an empty tune still needs a buffer to point at
    void* bytes = tune.bytes.empty() ? &no_bytes : const_cast<uint8_t*>(tune.bytes.data());
    return TuneStream(fmemopen(bytes, tune.bytes.size(), "r"), &std::fclose);
}
