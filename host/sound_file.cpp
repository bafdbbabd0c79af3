#include "host/sound_file.h"

#include "wholefile/whole_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace host {

// ---- OutputFile ----------------------------------------------------------------------

std::unique_ptr<OutputFile> OutputFile::create(const std::string& path, std::string& error) {
    const bool standard_output = path == wholefile::kStandardOutputName;
    if (standard_output && isatty(STDOUT_FILENO)) {
        error = "will not write to standard output, a terminal: send it to a file or a pipe";
        return nullptr;
    }
    int error_number = 0;
    std::unique_ptr<wholefile::WholeFile> file =
        standard_output ? wholefile::WholeFile::openStandardOutput(error_number)
                        : wholefile::WholeFile::open(path, error_number);
    if (!file) {
        error =
            "cannot create " + wholefile::displayName(path) + ": " + std::strerror(error_number);
        return nullptr;
    }
    return std::unique_ptr<OutputFile>(
        new OutputFile(std::move(file), wholefile::displayName(path)));
}

namespace {

// Written front to back only: it cannot seek (a pipe, a FIFO, a socket), or it is not ours
// to go back in (a file that standard output appends to, or has written into already).
bool writtenFrontToBack(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return lseek(fd, 0, SEEK_CUR) != 0 || (flags >= 0 && (flags & O_APPEND) != 0);
}

}  // namespace

OutputFile::OutputFile(std::unique_ptr<wholefile::WholeFile> file, std::string path)
    : whole_(std::move(file)), file_(whole_->stream()), path_(std::move(path)),
      stream_(writtenFrontToBack(whole_->descriptor())) {
    // Large writes keep the render's system calls few.
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
}

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::fail(int error_number) {
    if (reason_.empty())
        reason_ = error_number != 0 ? std::strerror(error_number) : "write error";
    return false;
}

bool OutputFile::write(const void* bytes, size_t count) {
    if (file_ == nullptr || failed())
        return false;
    if (std::fwrite(bytes, 1, count, file_) != count)
        return fail(errno);
    written_ += static_cast<int64_t>(count);
    return true;
}

bool OutputFile::seek(int64_t offset, int whence) {
    if (file_ == nullptr || failed())
        return false;
    if (stream_)
        return (whence == SEEK_SET ? offset : written_ + offset) == written_;
    if (fseeko(file_, offset, whence) != 0)
        return fail(errno);
    return true;
}

int64_t OutputFile::tell() {
    if (file_ == nullptr || failed())
        return -1;
    if (stream_)
        return written_;
    off_t position = ftello(file_);
    if (position < 0)
        fail(errno);
    return position;
}

int64_t OutputFile::size() {
    if (file_ == nullptr || failed())
        return -1;
    if (stream_)
        return written_;
    if (std::fflush(file_) != 0)
        return fail(errno), -1;
    struct stat info {};
    if (fstat(whole_->descriptor(), &info) != 0)
        return fail(errno), -1;
    return info.st_size;
}

bool OutputFile::finish(std::string& error) {
    if (file_ == nullptr) {
        error = "cannot write " + path_ + ": already closed";
        return false;
    }
    file_ = nullptr;
    int error_number = 0;
    if (!failed() && !whole_->commit(error_number))
        fail(error_number);
    whole_->discard();  // after a failure: nothing is left under a temporary name
    if (!failed())
        return true;
    error = "cannot write " + path_ + ": " + reason_;
    return false;
}

void OutputFile::discard() {
    file_ = nullptr;
    whole_->discard();
}

// ---- SoundFile -----------------------------------------------------------------------

namespace {

// libsndfile writes through these, so that every byte passes OutputFile's checks.
sf_count_t fileLength(void* user) {
    return static_cast<OutputFile*>(user)->size();
}

sf_count_t fileSeek(sf_count_t offset, int whence, void* user) {
    auto* file = static_cast<OutputFile*>(user);
    return file->seek(offset, whence) ? file->tell() : -1;
}

sf_count_t fileRead(void*, sf_count_t, void*) {
    return 0;
}  // write-only

sf_count_t fileWrite(const void* bytes, sf_count_t count, void* user) {
    return static_cast<OutputFile*>(user)->write(bytes, static_cast<size_t>(count)) ? count : 0;
}

sf_count_t fileTell(void* user) {
    return static_cast<OutputFile*>(user)->tell();
}

using formats::OutputFormat;

// libsndfile's format for a sound format; 0 for a register log, which holds no sound.
int sndfileFormat(OutputFormat format) {
    switch (format) {
    case OutputFormat::Wav:
        return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case OutputFormat::Flac:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case OutputFormat::Vorbis:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case OutputFormat::Opus:
        return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case OutputFormat::Mp3:
        return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    case OutputFormat::Vgm:
        return 0;
    }
    return 0;
}

// The lossy codecs' quality on libsndfile's VBR scale, 0 (smallest) to 1 (best). For the
// example tunes, mono at 48000 Hz, these give about 90 kbit/s of Vorbis, 80 of Opus and 75
// of MP3: clean for a chip tune, and a tenth of the WAV. Lossless formats take none.
bool setLossyQuality(SNDFILE* sound, OutputFormat format) {
    double quality = 0;
    switch (format) {
    case OutputFormat::Wav:
    case OutputFormat::Flac:
    case OutputFormat::Vgm:
        return true;
    case OutputFormat::Vorbis:
        quality = 0.4;
        break;
    case OutputFormat::Opus:
        quality = 0.3;
        break;
    case OutputFormat::Mp3:
        quality = 0.5;
        break;
    }
    return sf_command(sound, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality) == SF_TRUE;
}

// The Vorbis encoder takes a block the size of each write on the stack: keep them modest.
constexpr int64_t kLargestWriteSamples = 1 << 14;

// A WAV into a stream: the canonical 44-byte header, whose sizes cannot be filled in
// afterwards, so the data's is the one sox writes into a pipe (kStreamedWavDataBytes), which
// sox, ffmpeg and aplay read as "up to the end of the stream"; then the samples, 16-bit
// little-endian.
std::vector<uint8_t> streamedWavHeader(int rate_hz) {
    constexpr auto kUnknownSize = static_cast<uint32_t>(kStreamedWavDataBytes);
    constexpr uint32_t kHeaderBytesAfterRiffSize = 36;
    constexpr uint16_t kPcm = 1;
    constexpr uint16_t kChannels = 1;
    constexpr uint16_t kBytesPerSample = 2;
    std::vector<uint8_t> header;
    auto text = [&](const char* four) { header.insert(header.end(), four, four + 4); };
    auto le = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            header.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    text("RIFF");
    le(kUnknownSize + kHeaderBytesAfterRiffSize, 4);
    text("WAVE");
    text("fmt ");
    le(16, 4);
    le(kPcm, 2);
    le(kChannels, 2);
    le(static_cast<uint32_t>(rate_hz), 4);
    le(static_cast<uint32_t>(rate_hz) * kChannels * kBytesPerSample, 4);
    le(kChannels * kBytesPerSample, 2);
    le(8 * kBytesPerSample, 2);
    text("data");
    le(kUnknownSize, 4);
    return header;
}

std::string upperCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

struct SoundFile::Impl {
    SF_VIRTUAL_IO io{fileLength, fileSeek, fileRead, fileWrite, fileTell};
    SNDFILE* sound = nullptr;
    bool streamed_wav = false;  // written here, not through libsndfile
    std::vector<uint8_t> bytes;

    // Opens the encoder over the file; false and the reason when it cannot be had.
    bool open(OutputFile& file, OutputFormat format, int rate_hz, std::string& reason) {
        if (format == OutputFormat::Wav && file.isStream()) {
            streamed_wav = true;
            const std::vector<uint8_t> header = streamedWavHeader(rate_hz);
            return file.write(header.data(), header.size());
        }
        SF_INFO info{};
        info.samplerate = rate_hz;
        info.channels = 1;
        info.format = sndfileFormat(format);
        sound = sf_open_virtual(&io, SFM_WRITE, &info, &file);
        if (sound == nullptr) {
            reason = sf_strerror(nullptr);
            return false;
        }
        if (!setLossyQuality(sound, format)) {
            reason = "the encoder refused its quality setting";
            sf_close(sound);
            sound = nullptr;
            return false;
        }
        return true;
    }

    // Writes count samples; false when they were not all taken.
    bool write(OutputFile& file, const int16_t* samples, sf_count_t count) {
        if (!streamed_wav)
            return sf_write_short(sound, samples, count) == count;
        bytes.resize(static_cast<size_t>(count) * 2);
        for (sf_count_t i = 0; i < count; ++i) {
            const auto sample = static_cast<uint16_t>(samples[i]);
            bytes[size_t(2 * i)] = static_cast<uint8_t>(sample);
            bytes[size_t(2 * i + 1)] = static_cast<uint8_t>(sample >> 8);
        }
        return file.write(bytes.data(), bytes.size());
    }
};

std::unique_ptr<SoundFile> SoundFile::create(const std::string& path, OutputFormat format,
                                             int rate_hz, std::string& error, int64_t max_samples) {
    if (formats::infoOf(format).holds != formats::Holds::Sound) {
        error =
            "cannot write " + path + ": a " + formats::infoOf(format).name + " file holds no sound";
        return nullptr;
    }
    std::unique_ptr<OutputFile> file = OutputFile::create(path, error);
    if (!file)
        return nullptr;
    if (max_samples < 0 && format == OutputFormat::Wav)
        max_samples = file->isStream() ? kStreamedWavMaxSamples : kWavMaxSamples;
    if (max_samples < 0)
        max_samples = INT64_MAX;
    if (file->isStream() && !formats::infoOf(format).streams) {
        const std::string name = upperCase(formats::infoOf(format).name);
        error = "cannot stream " + name + " into " + file->path() + ": its encoder must go back " +
                "to finish the file; write " + name + " to a file, or stream WAV (--format wav)";
        file->discard();
        return nullptr;
    }
    std::unique_ptr<SoundFile> sound_file(new SoundFile(std::move(file), max_samples));
    OutputFile& output = *sound_file->file_;
    std::string reason;
    if (!sound_file->impl_->open(output, format, rate_hz, reason)) {
        // A failed write says more than libsndfile's summary of it.
        error = "cannot write " + output.path() + ": " +
                (output.failed() ? output.failureReason() : reason);
        output.discard();
        return nullptr;
    }
    return sound_file;
}

SoundFile::SoundFile(std::unique_ptr<OutputFile> file, int64_t max_samples)
    : file_(std::move(file)), impl_(std::make_unique<Impl>()), max_samples_(max_samples) {}

SoundFile::~SoundFile() {
    if (impl_->sound != nullptr)
        sf_close(impl_->sound);
    // file_ discards itself if finish() was not reached.
}

bool SoundFile::stopped() const {
    return limit_reached_ || write_failed_ || file_->failed();
}

void SoundFile::writeSamples(const int16_t* samples, size_t count) {
    if (stopped() || (impl_->sound == nullptr && !impl_->streamed_wav))
        return;
    int64_t room = max_samples_ - samples_written_;
    auto taken = static_cast<sf_count_t>(std::min<int64_t>(room, static_cast<int64_t>(count)));
    for (sf_count_t done = 0; done < taken && !write_failed_;) {
        auto part = static_cast<sf_count_t>(std::min<int64_t>(taken - done, kLargestWriteSamples));
        if (!impl_->write(*file_, samples + done, part))
            write_failed_ = true;
        done += part;
    }
    samples_written_ += taken;
    if (static_cast<size_t>(taken) < count)
        limit_reached_ = true;
}

bool SoundFile::finish(std::string& error) {
    if (impl_->streamed_wav)
        return file_->finish(error);
    int close_error = impl_->sound != nullptr ? sf_close(impl_->sound) : SF_ERR_UNRECOGNISED_FORMAT;
    impl_->sound = nullptr;
    if (file_->failed() || (close_error == 0 && !write_failed_))
        return file_->finish(error);  // the OS's reason is the most telling one
    error = "cannot write " + file_->path() + ": " +
            (close_error != 0 ? sf_error_number(close_error) : "sample write failed");
    file_->discard();
    return false;
}

}  // namespace host
