#pragma once
// An output file that appears whole or not at all.
//
// A regular file (or a name not taken yet) is written under a temporary name beside it
// (".NAME.XXXXXX" in the same folder, so that the rename cannot cross file systems) and
// renamed over the real name only once it is complete and synced. A crash, a kill or a full
// disk therefore never leaves a partial file under the real name, an existing file is
// replaced only at the end, and two programs writing one name at once leave one whole file.
// A replaced file keeps its mode, and its owner and group where the process may set them.
// Symlinks are followed, also to a file not made yet: the file at the end of the links is
// replaced (or made) and the links kept. A hard link to the old file keeps the old
// contents, as after any replace-by-rename. The temporary file is made, renamed and
// removed relative to its folder's descriptor, so a folder renamed meanwhile takes it
// along, and its name is short whatever the length of the path.
//
// Only what is not a regular file is written directly, as a plain open would, wherever it
// lives: a pipe, a socket, a terminal, a device (/dev/null, /dev/full), and the file open
// as standard output (/dev/stdout, or its own name), which is written through standard
// output's descriptor so that a shell's ">" or ">>" is kept. A stop signal during a direct
// write ends the process at once (see signals::BlockingWrite): a reader that has stalled
// might never take the rest.
//
// Before a temporary file exists, every signal whose default action ends the process is
// set to remove it first (signals::LastWords); a SIGKILL leaves the temporary file, never a
// partial file under the real name, behind.
#include <cstdio>
#include <memory>
#include <string>

namespace signals {
class LastWords;
}

namespace wholefile {

// The name that stands for standard output where a program takes an output's name ("-o -").
inline constexpr const char* kStandardOutputName = "-";
// How messages name an output: "standard output" for kStandardOutputName, else the path.
std::string displayName(const std::string& path);

// True when path would be written directly rather than replaced whole: it is standard
// output's file, or it exists and is not a regular file (or is one no name reaches, such
// as a deleted file open elsewhere).
bool writtenDirectly(const std::string& path);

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
    // The descriptor under stream() (for fstat; a direct output's stream has no fileno()).
    int descriptor() const { return fd_; }
    // The output is standard output's own file.
    bool isStandardOutput() const { return standard_output_; }
    // Written under a temporary name, to be renamed into place.
    bool isReplacedWhole() const { return !temporary_name_.empty(); }

    // Flushes, syncs, closes and renames into place (a direct output is flushed and closed).
    // False and the errno of the failure otherwise; then nothing is left under a temporary
    // name and the real name is as it was.
    bool commit(int& error_number);
    // Closes, and removes the temporary file: the real name is as it was.
    void discard();

private:
    WholeFile(std::FILE* stream, int fd, bool standard_output);
    void forgetTemporaryFile();

    std::FILE* stream_;
    int fd_;
    bool standard_output_;
    // For a file replaced whole: its folder, its name there and the temporary file's.
    int folder_fd_ = -1;
    std::string name_;
    std::string temporary_name_;
    int pending_slot_ = -1;  // where a dying program finds the temporary file
    std::unique_ptr<signals::LastWords> last_words_;
};

}  // namespace wholefile
