/*
 * Turns a path or an open descriptor into the device and inode that stat or fstat reports, with
 * nullopt for any failure of the call.
 */
#include "wholefile/file_identity.h"

#include <sys/stat.h>

namespace wholefile {

namespace {

FileIdentity identityOf(const struct stat& info) {
    return {info.st_dev, info.st_ino};
}

}  // namespace

std::optional<FileIdentity> identityOfPath(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return identityOf(info);
}

std::optional<FileIdentity> identityOfDescriptor(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return std::nullopt;
    return identityOf(info);
}

}  // namespace wholefile
