#include "app/safesave.h"

#include "platform/exceptions.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void CannotCreate(const std::string& fileName)
{
    throw EFCreateError("Cannot create file " + fileName);
}

mode_t CurrentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Removes the half-made file unless the save went through.
class TPendingFile {
public:
    TPendingFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~TPendingFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    TPendingFile(const TPendingFile&) = delete;
    TPendingFile& operator=(const TPendingFile&) = delete;
    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    // Closes the descriptor; false when the system reports that the bytes didn't all land.
    bool Close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    void Keep() { path_.clear(); }

private:
    int fd_;
    std::string path_;
};

}  // namespace

void SaveReplacingFile(TGraphic& Graphic, const std::string& FileName)
{
    namespace fs = std::filesystem;
    if (FileName.empty())
        CannotCreate(FileName);
    // A link is followed, so the file it names is replaced and the link stays.
    fs::path target = fs::path(FileName);
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        target = fs::weakly_canonical(target, ec);
        if (ec)
            CannotCreate(FileName);
    }

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && (!S_ISREG(existing.st_mode) || ::access(target.c_str(), W_OK) != 0))
        CannotCreate(FileName);  // a folder, a device or a file we may not write

    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        CannotCreate(FileName);
    TPendingFile pending(fd, pattern);

    THandleStream stream(fd);
    Graphic.SaveToStream(stream);
    if (::fsync(fd) != 0)
        throw EWriteError(Errors::StreamWriteError);
    const mode_t mode = exists ? (existing.st_mode & 0777) : (0666 & ~CurrentUmask());
    if (::fchmod(fd, mode) != 0 || !pending.Close())
        throw EWriteError(Errors::StreamWriteError);
    if (::rename(pending.Path().c_str(), target.c_str()) != 0)
        CannotCreate(FileName);
    pending.Keep();
}
