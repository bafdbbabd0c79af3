#pragma once
// An output file that appears whole or not at all.
//
// A regular file (or a name not taken yet) is written under a temporary name beside it
// (".NAME.XXXXXX" in the same folder, so that the rename cannot cross file systems) and
// renamed over the real name only once it is complete and synced. A crash, a kill or a full
// disk therefore never leaves a partial file under the real name, an existing file is
// replaced only at the end, and two programs writing one name at once leave one whole file.
// A symlink is followed: the file it points to is replaced and the link kept. A hard link
// to the old file keeps the old contents, as after any replace-by-rename.
//
// Anything else is written directly, as a plain open would: a pipe, a terminal, a device
// (/dev/null, /dev/full), a path under /dev or /proc, and the file open as standard output
// (/dev/stdout, or its own name), which is written through standard output's descriptor so
// that a shell's ">" or ">>" is kept.
//
// A program that dies of a signal while a file is being written can remove its temporary
// file from the handler with removePendingTemporaryFile(). A SIGKILL leaves the temporary
// file, never a partial file under the real name, behind.
#include <cstdio>
#include <memory>
#include <string>

namespace wholefile {

// The name that stands for standard output where a program takes an output's name ("-o -").
inline constexpr const char* kStandardOutputName = "-";
// How messages name an output: "standard output" for kStandardOutputName, else the path.
std::string displayName(const std::string& path);

// Removes the temporary file of the WholeFile open now, if any (one at a time is looked
// after). Async-signal-safe: meant for a handler that ends the program, such as the last
// words of signals::StopSignals.
void removePendingTemporaryFile();

class WholeFile {
public:
    // Opens path for writing; nullptr and the errno of the failure otherwise.
    static std::unique_ptr<WholeFile> open(const std::string& path, int& error_number);
    // Writes through standard output's descriptor, whatever it is; nullptr and the errno
    // when it is closed.
    static std::unique_ptr<WholeFile> openStandardOutput(int& error_number);
    ~WholeFile();  // without commit(), as discard()
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;

    // Where to write; it stays open until commit() or discard().
    std::FILE* stream() const { return stream_; }
    // The output is standard output's own file.
    bool isStandardOutput() const { return standard_output_; }
    // Written under a temporary name, to be renamed into place.
    bool isReplacedWhole() const { return !temporary_.empty(); }

    // Flushes, syncs, closes and renames into place (a direct output is flushed and closed).
    // False and the errno of the failure otherwise; then nothing is left under a temporary
    // name and the real name is as it was.
    bool commit(int& error_number);
    // Closes, and removes the temporary file: the real name is as it was.
    void discard();

private:
    WholeFile(std::FILE* stream, std::string target, std::string temporary, bool standard_output);

    std::FILE* stream_;
    std::string target_;
    std::string temporary_;  // empty when written directly
    bool standard_output_;
    bool registered_ = false;  // the pending temporary file
};

}  // namespace wholefile
