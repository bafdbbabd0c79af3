#pragma once
// Which file a path or a descriptor stands for: its device and inode, so that two names of one
// file (a symlink, a hard link, /dev/stdout) are seen to be the same file.
#include <sys/types.h>

#include <optional>
#include <string>

namespace wholefile {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The file path names, after following symlinks; nothing when it does not exist.
std::optional<FileIdentity> identityOfPath(const std::string& path);
// The file open on fd; nothing when fd is not open.
std::optional<FileIdentity> identityOfDescriptor(int fd);

}  // namespace wholefile
