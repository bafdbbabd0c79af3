#include "wholefile/whole_file.h"

#include "wholefile/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace wholefile {

namespace {

// ---- the temporary file that a dying program removes -----------------------------------

// The temporary file of the WholeFile open now (one at a time is looked after); a signal
// handler reads only these.
char pending_path[PATH_MAX + 32];
volatile std::sig_atomic_t pending = 0;

// True when path is now the pending temporary file.
bool registerPending(const std::string& path) {
    if (pending || path.size() >= sizeof pending_path)
        return false;
    std::memcpy(pending_path, path.c_str(), path.size() + 1);
    pending = 1;
    return true;
}

// ---- choosing how to write -----------------------------------------------------------

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The mode a plain create gives: 0666 less the umask (mkstemp makes 0600).
mode_t createMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The hidden name beside target that mkstemp fills in.
std::string temporaryPattern(const std::string& target) {
    size_t slash = target.find_last_of('/');
    std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    constexpr size_t kLongestNamePart = 200;  // with the dot and suffix, within NAME_MAX
    return folder + "." + name.substr(0, kLongestNamePart) + ".XXXXXX";
}

}  // namespace

void removePendingTemporaryFile() {
    if (pending)
        unlink(pending_path);
}

std::string displayName(const std::string& path) {
    return path == kStandardOutputName ? "standard output" : path;
}

std::unique_ptr<WholeFile> WholeFile::openStandardOutput(int& error_number) {
    const int copy = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    std::FILE* stream = copy < 0 ? nullptr : fdopen(copy, "wb");
    if (stream == nullptr) {
        error_number = errno;
        if (copy >= 0)
            close(copy);
        return nullptr;
    }
    return std::unique_ptr<WholeFile>(new WholeFile(stream, kStandardOutputName, "", true));
}

std::unique_ptr<WholeFile> WholeFile::open(const std::string& path, int& error_number) {
    auto fail = [&](int number) {
        error_number = number;
        return std::unique_ptr<WholeFile>();
    };
    auto direct = [&](std::FILE* stream, bool standard_output) {
        if (stream == nullptr)
            return fail(errno);
        return std::unique_ptr<WholeFile>(new WholeFile(stream, path, "", standard_output));
    };

    std::optional<FileIdentity> identity = identityOfPath(path);
    if (identity && identity == identityOfDescriptor(STDOUT_FILENO)) {
        int copy = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        return direct(copy < 0 ? nullptr : fdopen(copy, "wb"), true);
    }
    struct stat info {};
    bool exists = stat(path.c_str(), &info) == 0;
    if (!exists && errno != ENOENT)
        return fail(errno);
    struct stat link_info {};
    bool is_link = lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode);
    // Devices, the /proc and /dev/fd names of open files, and a link to nothing yet (whose
    // target the open creates) are written where they are.
    if (startsWith(path, "/dev/") || startsWith(path, "/proc/") ||
        (exists && !S_ISREG(info.st_mode)) || (!exists && is_link))
        return direct(std::fopen(path.c_str(), "wb"), false);

    // A file the user may not write stays refused, as a plain open would refuse it, though
    // its folder would let it be replaced.
    if (exists && access(path.c_str(), W_OK) != 0)
        return fail(errno);
    std::string target = path;
    if (is_link) {
        char* resolved = realpath(path.c_str(), nullptr);
        if (resolved == nullptr)
            return fail(errno);
        target = resolved;
        std::free(resolved);
    }
    std::string temporary = temporaryPattern(target);
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(errno);
    std::FILE* stream = fchmod(fd, createMode()) == 0 ? fdopen(fd, "wb") : nullptr;
    if (stream == nullptr) {
        int number = errno;
        close(fd);
        unlink(temporary.c_str());
        return fail(number);
    }
    return std::unique_ptr<WholeFile>(new WholeFile(stream, target, temporary, false));
}

WholeFile::WholeFile(std::FILE* stream, std::string target, std::string temporary,
                     bool standard_output)
    : stream_(stream), target_(std::move(target)), temporary_(std::move(temporary)),
      standard_output_(standard_output) {
    if (!temporary_.empty())
        registered_ = registerPending(temporary_);
}

WholeFile::~WholeFile() {
    discard();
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
    if (failure == 0 && isReplacedWhole() && fsync(fileno(stream_)) != 0)
        failure = errno;
    if (std::fclose(stream_) != 0 && failure == 0)
        failure = errno;
    stream_ = nullptr;
    if (failure == 0 && isReplacedWhole() && std::rename(temporary_.c_str(), target_.c_str()) != 0)
        failure = errno;
    if (failure != 0 && isReplacedWhole())
        unlink(temporary_.c_str());
    temporary_.clear();
    if (registered_)
        pending = 0;
    registered_ = false;
    error_number = failure;
    return failure == 0;
}

void WholeFile::discard() {
    if (stream_ != nullptr)
        std::fclose(stream_);
    stream_ = nullptr;
    if (isReplacedWhole())
        unlink(temporary_.c_str());
    temporary_.clear();
    if (registered_)
        pending = 0;
    registered_ = false;
}

}  // namespace wholefile
