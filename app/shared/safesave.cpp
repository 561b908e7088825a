#include "app/shared/safesave.h"

#include "platform/exceptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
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

// The pending file's name: short, so that any name the folder takes still leaves room for it,
// and the program's own, so that a leftover of a killed save can be told from the user's files.
constexpr char PendingPrefix[] = ".pelorant-";
constexpr size_t PendingRandomLength = 6;

bool IsPendingName(const char* name)
{
    const size_t prefix = sizeof PendingPrefix - 1;
    return std::strncmp(name, PendingPrefix, prefix) == 0 &&
           std::strlen(name) == prefix + PendingRandomLength;
}

// Removes what killed saves left in the folder. Every save holds a lock on its pending file
// until the file is renamed, so a pending file that nobody holds is a leftover, while another
// running save's file is left alone.
void RemoveLeftovers(const std::filesystem::path& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsPendingName(entry->d_name))
            continue;
        const int fd =
            ::openat(dirFd, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dirFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

std::string PendingTemplate(const std::filesystem::path& folder)
{
    return (folder / (std::string(PendingPrefix) + std::string(PendingRandomLength, 'X'))).string();
}

// The file the bytes go to before they replace the target. Where the file system allows, it has
// no name at all until every byte is written (O_TMPFILE, linked through its /proc name), so a
// save killed at any moment leaves nothing behind; elsewhere it is a locked file of the
// program's own pattern, which the next save beside it removes. Removes its file unless the save
// went through.
class TPendingFile {
public:
    explicit TPendingFile(const std::filesystem::path& folder) : folder_(folder)
    {
        if (::access("/proc/self/fd", X_OK) == 0)
            fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            path_ = PendingTemplate(folder);
            fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
            if (fd_ < 0)
                path_.clear();
        }
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);  // held until the descriptor closes: this file is no leftover
    }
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

    // Gives a complete unnamed file a name of the program's pattern (a named one has it
    // already); false when none can be made.
    bool Name()
    {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        for (int tries = 0; tries < 16 && path_.empty(); ++tries) {
            // A fresh name from mkstemp, given up again at once: linkat makes the file anew and
            // refuses a name that has been taken meanwhile.
            std::string candidate = PendingTemplate(folder_);
            const int probe = ::mkostemp(candidate.data(), O_CLOEXEC);
            if (probe < 0)
                return false;
            ::close(probe);
            ::unlink(candidate.c_str());
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) ==
                0)
                path_ = candidate;
            else if (errno != EEXIST)
                return false;
        }
        return !path_.empty();
    }
    // Closes the descriptor; false when the system reports that the bytes didn't all land.
    bool Close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    const std::string& Path() const { return path_; }
    void Keep() { path_.clear(); }

private:
    std::filesystem::path folder_;
    int fd_ = -1;
    std::string path_;
};

// The file root's save replaces when FileName is a link, or a chain of them. A link that another
// user made is not followed: root would write wherever that user chose (the kernel refuses the
// same in folders that everyone may write). Each link is read once and checked to be the one
// looked at, so a link swapped in between is not followed either.
std::filesystem::path FollowedByRoot(std::filesystem::path at, const std::string& FileName)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat link {
        }, again{};
        if (::lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
            return at;
        if (link.st_uid != 0)
            throw EFCreateError("Cannot create file " + FileName +
                                ": it is a link of another user, which the program running as root "
                                "does not follow");
        std::error_code ec;
        const std::filesystem::path next = std::filesystem::read_symlink(at, ec);
        if (ec || ::lstat(at.c_str(), &again) != 0 || again.st_ino != link.st_ino ||
            again.st_dev != link.st_dev || again.st_uid != 0)
            CannotCreate(FileName);
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    CannotCreate(FileName);  // a loop of links
}

}  // namespace

void SaveReplacingFile(TGraphic& Graphic, const std::string& FileName)
{
    namespace fs = std::filesystem;
    if (FileName.empty())
        CannotCreate(FileName);
    // A link is followed, so the file it names is replaced and the link stays.
    fs::path target = fs::path(FileName);
    std::error_code ec;
    if (::geteuid() == 0) {
        target = FollowedByRoot(target, FileName);
    } else if (fs::is_symlink(fs::symlink_status(target, ec))) {
        target = fs::weakly_canonical(target, ec);
        if (ec)
            CannotCreate(FileName);
    }

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && (!S_ISREG(existing.st_mode) || ::access(target.c_str(), W_OK) != 0))
        CannotCreate(FileName);  // a folder, a device or a file we may not write

    // Compression first, which is most of a save's time: until the bytes are all there, no file
    // exists that a kill could leave behind.
    TMemoryStream bytes;
    Graphic.SaveToStream(bytes);

    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    RemoveLeftovers(folder);
    TPendingFile pending(folder);
    if (pending.Fd() < 0)
        CannotCreate(FileName);
    THandleStream stream(pending.Fd());
    bytes.SaveToStream(stream);
    if (::fsync(pending.Fd()) != 0)
        throw EWriteError(Errors::StreamWriteError);
    // Root replacing someone's file gives it back to its owner and group; anyone else keeps the
    // group where they may (the owner can't be given away).
    if (exists && ::geteuid() == 0) {
        if (::fchown(pending.Fd(), existing.st_uid, existing.st_gid) != 0)
            CannotCreate(FileName);
    } else if (exists && existing.st_gid != ::getegid()) {
        (void)!::fchown(pending.Fd(), uid_t(-1), existing.st_gid);
    }
    const mode_t mode = exists ? (existing.st_mode & 0777) : (0666 & ~CurrentUmask());
    if (::fchmod(pending.Fd(), mode) != 0)
        throw EWriteError(Errors::StreamWriteError);
    if (!pending.Name())
        CannotCreate(FileName);
    if (!pending.Close())
        throw EWriteError(Errors::StreamWriteError);
    if (::rename(pending.Path().c_str(), target.c_str()) != 0)
        CannotCreate(FileName);
    pending.Keep();
}
