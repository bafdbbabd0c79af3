#pragma once
// A scratch folder for a test, and small file helpers.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with all it holds when this goes away;
// the test fails if it cannot be made.
class TempDir {
public:
    explicit TempDir(const std::string& prefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The path of name inside the folder.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes bytes into name inside the folder; returns its path.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const;

private:
    std::string path_;  // empty when the folder could not be made
};

std::string readText(const std::string& path);            // "" when it cannot be read
std::vector<uint8_t> readBytes(const std::string& path);  // empty when it cannot be read
bool exists(const std::string& path);

}  // namespace testsupport
