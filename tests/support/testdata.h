// Shared test helpers: where the shared image corpus is, files of bytes, temporary folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// The shared corpus (../shared/testdata beside the project), or an empty path when absent.
std::filesystem::path SharedTestData();
// Skips the calling test with a clear message when the shared corpus is absent.
#define REQUIRE_SHARED_TESTDATA()                                                                  \
    do {                                                                                           \
        if (::testsupport::SharedTestData().empty())                                               \
            GTEST_SKIP() << "../shared/testdata is absent: skipping a test on the shared corpus";  \
    } while (0)

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// A file's whole text (a command's saved stdout or stderr, a written summary), or "" when it
// cannot be read, so that a missing output fails the comparison that follows.
std::string ReadText(const std::filesystem::path& path);

// A fresh folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs a shell command; returns its exit status.
int RunCommand(const std::string& command);
// True when a program is on PATH.
bool HaveProgram(const std::string& name);

}  // namespace testsupport
