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
// A program with no stop handling of its own can have SIGINT, SIGTERM, SIGHUP and SIGQUIT
// remove the temporary file and then end the program by the signal as they would have
// (those ignored at start stay ignored). A SIGKILL leaves the temporary file, never a
// partial file under the real name, behind.
#include <cstdio>
#include <memory>
#include <string>

namespace wholefile {

enum class OnStopSignal {
    leave_to_the_program,   // the program stops in its own way and commits or discards
    remove_temporary_file,  // until commit() or discard(); one file at a time
};

class WholeFile {
public:
    // Opens path for writing; nullptr and the errno of the failure otherwise.
    static std::unique_ptr<WholeFile>
    open(const std::string& path, int& error_number,
         OnStopSignal on_stop = OnStopSignal::leave_to_the_program);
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
    WholeFile(std::FILE* stream, std::string target, std::string temporary, bool standard_output,
              OnStopSignal on_stop);

    std::FILE* stream_;
    std::string target_;
    std::string temporary_;  // empty when written directly
    bool standard_output_;
    bool removes_on_signal_ = false;
};

}  // namespace wholefile
