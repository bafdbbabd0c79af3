#pragma once
// Files that a render writes: a checked byte file, and a sound file (16-bit mono WAV or
// FLAC, or Ogg Vorbis, Ogg Opus or MP3 at a good default quality, at the machine's output
// rate) on top of it. Every write, seek and the close are checked. A regular file is written
// under a temporary name and put in place only when it is finished (wholefile/whole_file.h),
// so a file that fails, or a render that dies, leaves nothing under the real name and an
// older file there untouched.
#include "formats/output_format.h"
#include "machine/software_pc.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace wholefile {
class WholeFile;
}

namespace host {

// A file opened for writing whose first failure is kept: later calls do nothing and
// finish() reports it as "cannot write PATH: REASON". "-" is standard output (refused while
// it is a terminal), named "standard output" in messages. An output that cannot seek (a
// pipe, a FIFO, a socket) is a stream: it counts what was written, a seek to where it
// stands succeeds and any other is refused without failing the file.
class OutputFile {
public:
    // Opens path for writing; nullptr and "cannot create PATH: REASON" on failure.
    static std::unique_ptr<OutputFile> create(const std::string& path, std::string& error);
    ~OutputFile();  // an unfinished file is discarded
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool write(const void* bytes, size_t count);
    bool seek(int64_t offset, int whence);
    int64_t tell();
    int64_t size();
    bool failed() const { return !reason_.empty(); }
    const std::string& failureReason() const { return reason_; }
    // As messages name it.
    const std::string& path() const { return path_; }
    // It cannot seek: written front to back only.
    bool isStream() const { return stream_; }

    // Flushes, closes and puts the file in place; true on success. Otherwise error holds
    // the reason and nothing is left under the file's name.
    bool finish(std::string& error);
    // Gives the file up, for a render that failed: nothing is left under its name (an
    // older file there stays as it was).
    void discard();

private:
    OutputFile(std::unique_ptr<wholefile::WholeFile> file, std::string path);
    bool fail(int error_number);

    std::unique_ptr<wholefile::WholeFile> whole_;
    std::FILE* file_;  // whole_'s stream until finish() or discard()
    std::string path_;
    std::string reason_;
    bool stream_;
    int64_t written_ = 0;  // the position of a stream
};

// A WAV file's sizes are 32-bit: its data must stay below 4 GiB with room for the header.
constexpr int64_t kWavMaxSamples = (int64_t{0xFFFFFFFF} - 4096) / 2;
// A WAV into a stream declares this many bytes of data, its size being unknown (readers then
// read to the end of the stream), and holds no more: about 6 hours.
constexpr int64_t kStreamedWavDataBytes = 0x7FFFF000;
constexpr int64_t kStreamedWavMaxSamples = kStreamedWavDataBytes / 2;

class SoundFile final : public machine::AudioSink {
public:
    // Opens path for 16-bit mono audio at rate_hz in a format that holds sound. max_samples
    // caps the length (a WAV's 4 GiB; tests pass less); nullptr and a one-line reason on
    // failure. Into a stream, a WAV goes with its sizes marked unknown (as sox marks them),
    // Ogg and MP3 as they are; a format whose encoder must go
    // back to finish its header (FLAC) is refused.
    static std::unique_ptr<SoundFile> create(const std::string& path, formats::OutputFormat format,
                                             int rate_hz, std::string& error,
                                             int64_t max_samples = -1);
    ~SoundFile() override;  // an unfinished file is discarded
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    // Takes samples until the size limit or a failure; past that they are dropped.
    void writeSamples(const int16_t* samples, size_t count) override;

    // No more samples are taken: the limit is reached or a write failed.
    bool stopped() const;
    bool limitReached() const { return limit_reached_; }
    int64_t samplesWritten() const { return samples_written_; }

    // Completes the header, closes and puts the file in place; true on success. Otherwise
    // error holds the reason and nothing is left under the file's name.
    bool finish(std::string& error);

private:
    struct Impl;
    SoundFile(std::unique_ptr<OutputFile> file, int64_t max_samples);

    std::unique_ptr<OutputFile> file_;
    std::unique_ptr<Impl> impl_;
    int64_t max_samples_;
    int64_t samples_written_ = 0;
    bool limit_reached_ = false;
    bool write_failed_ = false;
};

}  // namespace host
