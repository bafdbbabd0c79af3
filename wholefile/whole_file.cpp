#include "wholefile/whole_file.h"

#include "signals/last_words.h"
#include "signals/stop_signals.h"
#include "wholefile/file_identity.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <random>

namespace wholefile {

namespace {

// ---- the temporary files that a dying program removes ---------------------------------

// One per WholeFile replacing a file now; a signal handler reads only these.
struct PendingFile {
    volatile std::sig_atomic_t active = 0;
    int folder_fd = -1;
    char name[NAME_MAX + 1] = {};
};
constexpr int kPendingFiles = 16;
PendingFile pending_files[kPendingFiles];

void removePendingTemporaryFiles() {
    for (PendingFile& file : pending_files)
        if (file.active)
            unlinkat(file.folder_fd, file.name, 0);
}

// Holds this thread's signals off while a temporary file is made or forgotten, so that a
// handler finds the file registered exactly while it exists.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t before_;
};

int registerPending(int folder_fd, const std::string& name) {
    for (int slot = 0; slot < kPendingFiles; ++slot) {
        PendingFile& file = pending_files[slot];
        if (file.active || name.size() >= sizeof file.name)
            continue;
        file.folder_fd = folder_fd;
        std::memcpy(file.name, name.c_str(), name.size() + 1);
        file.active = 1;
        return slot;
    }
    return -1;
}

// ---- where the file goes ---------------------------------------------------------------

// The folder part of a path, with its slash ("" for a bare name).
std::string folderPart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string namePart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path with its symlinks followed to the end, where there may be no file yet (a link
// to a file still to be made); 0, or the errno of the failure.
int followLinks(std::string path, std::string& end) {
    constexpr int kMostLinks = 40;  // as the kernel allows
    for (int hop = 0; hop < kMostLinks; ++hop) {
        struct stat info {};
        const bool found = lstat(path.c_str(), &info) == 0;
        if (!found && errno != ENOENT)
            return errno;
        if (!found || !S_ISLNK(info.st_mode)) {
            end = path;
            return 0;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = readlink(path.c_str(), target.data(), target.size());
        if (length < 0)
            return errno;
        target.resize(static_cast<size_t>(length));
        path = target.front() == '/' ? target : folderPart(path) + target;
    }
    return ELOOP;
}

enum class Way { StandardOutput, Direct, Replaced };

struct Placement {
    Way way = Way::Direct;
    std::string end;      // the path after the links, for a file replaced whole
    bool exists = false;  // there is a file to replace
    struct stat existing {};
};

// How path is written; 0, or the errno of the failure.
int placementOf(const std::string& path, Placement& placement) {
    std::optional<FileIdentity> identity = identityOfPath(path);
    if (identity && identity == identityOfDescriptor(STDOUT_FILENO)) {
        placement.way = Way::StandardOutput;
        return 0;
    }
    placement.exists = stat(path.c_str(), &placement.existing) == 0;
    if (!placement.exists && errno != ENOENT)
        return errno;
    if (placement.exists && !S_ISREG(placement.existing.st_mode)) {
        placement.way = Way::Direct;
        return 0;
    }
    if (const int error_number = followLinks(path, placement.end))
        return error_number;
    // A name that the kernel resolves its own way (/proc/self/fd/N of a deleted file)
    // leads nowhere by its links: it is written where it is.
    if (placement.exists && identityOfPath(placement.end) != identity) {
        placement.way = Way::Direct;
        return 0;
    }
    placement.way = Way::Replaced;
    return 0;
}

// ---- direct writes -------------------------------------------------------------------

// Once a stop signal has come the program is finishing up, and one Ctrl-C must be enough:
// a reader that takes nothing for this long has stalled, and the program dies of the
// signal rather than wait for it.
constexpr int kStalledReader_ms = 1000;

// A direct output's stream writes through these, so that every write into it is marked as
// one that may never end. All of count is written, or it fails: the stream counts a short
// write as an error.
ssize_t writeDirectly(void* cookie, const char* bytes, size_t count) {
    const int fd = *static_cast<int*>(cookie);
    const signals::BlockingWrite blocking;
    size_t done = 0;
    while (done < count) {
        size_t chunk = count - done;
        if (const int stop = signals::noticedStopSignal()) {
            pollfd writable{fd, POLLOUT, 0};
            if (poll(&writable, 1, kStalledReader_ms) == 0)
                signals::dieBySignal(stop);
            chunk = std::min<size_t>(chunk, PIPE_BUF);  // what a pipe that polls writable takes
        }
        const ssize_t written = write(fd, bytes + done, chunk);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return -1;
        done += static_cast<size_t>(written);
    }
    return static_cast<ssize_t>(done);
}

int seekDirectly(void* cookie, off64_t* position, int whence) {
    const off_t reached = lseek(*static_cast<int*>(cookie), *position, whence);
    if (reached < 0)
        return -1;
    *position = reached;
    return 0;
}

int closeDirectly(void* cookie) {
    int* fd = static_cast<int*>(cookie);
    const int closed = close(*fd);
    delete fd;
    return closed;
}

// A stream over fd that owns it; nullptr (and fd closed) on failure.
std::FILE* directStream(int fd) {
    if (fd < 0)
        return nullptr;
    const cookie_io_functions_t functions{nullptr, writeDirectly, seekDirectly, closeDirectly};
    int* cookie = new int(fd);
    std::FILE* stream = fopencookie(cookie, "wb", functions);
    if (stream == nullptr) {
        const int error_number = errno;
        close(fd);
        delete cookie;
        errno = error_number;
    }
    return stream;
}

int openDirectly(const std::string& path) {
    const signals::BlockingWrite blocking;  // a pipe's open waits for its reader
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

// ---- files replaced whole -------------------------------------------------------------

// ".NAME.XXXXXX" with a random suffix; the name part is shortened so that it fits NAME_MAX.
std::string temporaryName(const std::string& name) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<size_t> letter(0, sizeof kLetters - 2);
    constexpr size_t kLongestNamePart = 200;
    std::string temporary = "." + name.substr(0, kLongestNamePart) + ".";
    for (int i = 0; i < 6; ++i)
        temporary += kLetters[letter(random)];
    return temporary;
}

// A replaced file keeps its owner and group where the process may set them, then its mode.
// A new one gets the mode a plain create gives.
bool takeOverAttributes(int fd, const Placement& placement) {
    if (!placement.exists)
        return true;
    const struct stat& old = placement.existing;
    const bool owner_kept = fchown(fd, old.st_uid, old.st_gid) == 0;
    if (!owner_kept) {
        [[maybe_unused]] const int group_kept = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    // The set-user and set-group bits only go with the file's own owner.
    return fchmod(fd, old.st_mode & (owner_kept ? 07777 : 0777)) == 0;
}

}  // namespace

bool writtenDirectly(const std::string& path) {
    Placement placement;
    return placementOf(path, placement) == 0 && placement.way != Way::Replaced;
}

std::string displayName(const std::string& path) {
    return path == kStandardOutputName ? "standard output" : path;
}

std::unique_ptr<WholeFile> WholeFile::openStandardOutput(int& error_number) {
    const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    std::FILE* stream = directStream(fd);
    if (stream == nullptr) {
        error_number = errno;
        return nullptr;
    }
    return std::unique_ptr<WholeFile>(new WholeFile(stream, fd, true));
}

std::unique_ptr<WholeFile> WholeFile::open(const std::string& path, int& error_number) {
    auto fail = [&](int number) {
        error_number = number;
        return std::unique_ptr<WholeFile>();
    };
    Placement placement;
    if (const int number = placementOf(path, placement))
        return fail(number);
    if (placement.way != Way::Replaced) {
        const bool standard_output = placement.way == Way::StandardOutput;
        const int fd =
            standard_output ? fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0) : openDirectly(path);
        std::FILE* stream = directStream(fd);
        if (stream == nullptr)
            return fail(errno);
        return std::unique_ptr<WholeFile>(new WholeFile(stream, fd, standard_output));
    }

    // A file the user may not write stays refused, as a plain open would refuse it, though
    // its folder would let it be replaced.
    if (placement.exists && access(placement.end.c_str(), W_OK) != 0)
        return fail(errno);
    std::string folder = folderPart(placement.end);
    const int folder_fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0)
        return fail(errno);
    std::unique_ptr<WholeFile> file(new WholeFile(nullptr, -1, false));
    file->folder_fd_ = folder_fd;
    file->name_ = namePart(placement.end);
    // The handlers are in place before the temporary file exists.
    file->last_words_ = std::make_unique<signals::LastWords>(removePendingTemporaryFiles);

    // Private while written when it replaces a file; a new file is as a plain create makes it.
    const mode_t creation_mode = placement.exists ? 0600 : 0666;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        const std::string temporary = temporaryName(file->name_);
        const SignalsHeld held;
        fd = openat(folder_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    creation_mode);
        if (fd >= 0) {
            file->temporary_name_ = temporary;
            file->pending_slot_ = registerPending(folder_fd, temporary);
        } else if (errno != EEXIST) {
            return fail(errno);
        }
    }
    if (fd < 0)
        return fail(EEXIST);
    file->stream_ = takeOverAttributes(fd, placement) ? fdopen(fd, "wb") : nullptr;
    file->fd_ = fd;
    if (file->stream_ == nullptr) {
        const int number = errno;
        close(fd);
        return fail(number);  // the temporary file goes with file
    }
    return file;
}

WholeFile::WholeFile(std::FILE* stream, int fd, bool standard_output)
    : stream_(stream), fd_(fd), standard_output_(standard_output) {}

WholeFile::~WholeFile() {
    discard();
}

void WholeFile::forgetTemporaryFile() {
    if (pending_slot_ >= 0) {
        const SignalsHeld held;
        pending_files[pending_slot_].active = 0;
    }
    pending_slot_ = -1;
    temporary_name_.clear();
    if (folder_fd_ >= 0)
        close(folder_fd_);
    folder_fd_ = -1;
    last_words_.reset();
}

bool WholeFile::commit(int& error_number) {
    if (stream_ == nullptr) {
        error_number = EBADF;
        return false;
    }
    int failure = 0;
    if (std::ferror(stream_))
        failure = EIO;
    if (failure == 0 && std::fflush(stream_) != 0)
        failure = errno;
    // The data must be on the disk before the name points at it.
    if (failure == 0 && isReplacedWhole() && fsync(fd_) != 0)
        failure = errno;
    if (std::fclose(stream_) != 0 && failure == 0)
        failure = errno;
    stream_ = nullptr;
    fd_ = -1;
    if (isReplacedWhole()) {
        if (failure == 0 &&
            renameat(folder_fd_, temporary_name_.c_str(), folder_fd_, name_.c_str()) != 0)
            failure = errno;
        if (failure != 0)
            unlinkat(folder_fd_, temporary_name_.c_str(), 0);
    }
    forgetTemporaryFile();
    error_number = failure;
    return failure == 0;
}

void WholeFile::discard() {
    if (stream_ != nullptr)
        std::fclose(stream_);
    stream_ = nullptr;
    fd_ = -1;
    if (isReplacedWhole())
        unlinkat(folder_fd_, temporary_name_.c_str(), 0);
    forgetTemporaryFile();
}

}  // namespace wholefile
