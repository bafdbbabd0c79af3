/*
 * Ties a scratch folder on disk to the lifetime of an object, and writes, reads back and looks up
 * files by path. The folder's path, set once at construction, is the only state kept.
 */
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace testsupport {

TempDir::TempDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/" + prefix + "_XXXXXX";
    // mkdtemp fills in the X's in place, so pattern then holds the real path, such as
    // /tmp/run_a1B2c3 for prefix "run".
    path_ = mkdtemp(pattern.data()) != nullptr ? pattern : "";
    if (path_.empty())
        ADD_FAILURE() << "cannot make a scratch folder " << pattern;
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        std::error_code ignored;
        // The error_code overload reports a failed removal without throwing, which in a destructor
        // would end the whole test program.
        std::filesystem::remove_all(path_, ignored);
    }
}

std::string TempDir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    // Replaces a file of that name; closed on return, so the caller can read it at once.
    std::ofstream out(file(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return file(name);
}

std::string readText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
    struct stat info {};
    // True for a folder too; stat follows links, so a dangling one gives false.
    return stat(path.c_str(), &info) == 0;
}

}  // namespace testsupport
