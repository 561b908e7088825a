#include "app/explorer/tempfile.h"

#include "platform/exceptions.h"

#include <QDir>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

std::string& FolderOverride()
{
    static std::string folder;
    return folder;
}

const char* const FileNameInFolder = "temp.jpg";

[[noreturn]] void CannotCreate(const std::string& fileName)
{
    throw EFCreateError("Cannot create file " + fileName);
}

// The XDG rules: a cache folder named by a relative path is ignored, and without a home there is
// no cache folder at all (Qt's own answer would then be "//.cache", a folder at the root).
std::string CacheFolder()
{
    auto absolute = [](const char* name) -> std::string {
        const char* value = std::getenv(name);
        if (!value || value[0] != '/')
            return {};
        std::string folder = value;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        return folder;
    };
    const std::string xdg = absolute("XDG_CACHE_HOME");
    if (!xdg.empty())
        return xdg;
    const std::string home = absolute("HOME");
    if (home.empty())
        return {};
    return (home == "/" ? "" : home) + "/.cache";
}

}  // namespace

std::string TemporaryFolder()
{
    if (!FolderOverride().empty())
        return FolderOverride();
    // The cache folder plus the program's own name: stable whatever the program file is called,
    // and never a folder that other users can write.
    const std::string cache = CacheFolder();
    if (cache.empty())
        return {};  // no home: there is no folder of the user's own
    return cache + "/pelorant";
}

void SetTemporaryFolderForTesting(const std::string& folder) { FolderOverride() = folder; }

namespace {

// Closes a folder descriptor when it goes out of scope unless released.
struct TFolderDescriptor {
    int fd = -1;
    TFolderDescriptor() = default;
    explicit TFolderDescriptor(int f) : fd(f) {}
    ~TFolderDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    TFolderDescriptor(const TFolderDescriptor&) = delete;
    TFolderDescriptor& operator=(const TFolderDescriptor&) = delete;
    int Release() { return std::exchange(fd, -1); }
};

// Whether nobody but root and this user can change what a folder holds: it belongs to one of
// them, and others may not write in it, or only under the sticky rule (as in /tmp), where they
// can't remove or rename what isn't theirs.
bool ClosedToOthers(const struct stat& st)
{
    return (st.st_uid == 0 || st.st_uid == ::geteuid()) &&
           ((st.st_mode & 022) == 0 || (st.st_mode & S_ISVTX));
}

// Root's scratch folder must not sit in a folder another user can write: that user could move
// the folder away and put a link or a folder of theirs under its name between root's checks and
// its writes. The opened folder and every folder above it, reached through "..", are looked at,
// so that what is checked is where the descriptor really is.
bool InAFolderOthersCanWrite(int folder)
{
    TFolderDescriptor at(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    for (int depth = 0; at.fd >= 0 && depth < 4096; ++depth) {
        struct stat st {
        }, up{};
        if (::fstat(at.fd, &st) != 0 || !ClosedToOthers(st))
            return true;
        TFolderDescriptor parent(::openat(at.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (parent.fd < 0 || ::fstat(parent.fd, &up) != 0)
            return true;
        if (up.st_dev == st.st_dev && up.st_ino == st.st_ino)
            return false;  // the root folder
        std::swap(at.fd, parent.fd);
    }
    return true;
}

// Opens the scratch file's folder for the steps that follow, which all go through the descriptor
// (openat, fstatat, unlinkat): once it is open, no link or folder put under any name of the path
// can send them elsewhere. The folder above it (the cache folder) is made when missing and may
// be reached through links of the user's own; the scratch folder itself is never a link, is made
// with mode 0700, must belong to this user, and is set back to 0700.
int OpenScratchFolder(const std::string& fileName)
{
    const std::string folder = fileName.substr(0, fileName.find_last_of('/'));
    const size_t slash = folder.find_last_of('/');
    const std::string above = slash == 0 ? "/" : folder.substr(0, slash);
    const std::string name = folder.substr(slash + 1);
    if (slash == std::string::npos || name.empty() || name == "." || name == "..")
        CannotCreate(fileName);
    QDir().mkpath(QString::fromStdString(above));
    TFolderDescriptor cache(::open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (cache.fd < 0)
        CannotCreate(fileName);
    if (::geteuid() == 0 && InAFolderOthersCanWrite(cache.fd))
        throw EFCreateError(
            "Cannot create file " + fileName + ": the folder " + above +
            " can be changed by another user, so the program running as root does not write there");
    if (::mkdirat(cache.fd, name.c_str(), 0700) != 0 && errno != EEXIST)
        CannotCreate(fileName);
    // A link under the folder's name is not followed: it could send the bytes anywhere.
    TFolderDescriptor scratch(
        ::openat(cache.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (scratch.fd < 0 || ::fstat(scratch.fd, &st) != 0 || st.st_uid != ::geteuid())
        CannotCreate(fileName);
    // Exactly 0700: closed to others, and open to us even when a strict umask or an old mode
    // took our own rights away.
    if ((st.st_mode & 0777) != 0700 && ::fchmod(scratch.fd, 0700) != 0)
        CannotCreate(fileName);
    return scratch.Release();
}

}  // namespace

std::string PrepareTemporaryFile()
{
    const std::string folder = TemporaryFolder();
    const std::string fileName = folder + "/" + FileNameInFolder;
    if (folder.empty())
        CannotCreate(FileNameInFolder);
    ::close(OpenScratchFolder(fileName));
    return fileName;
}

namespace {

// Opens the scratch file for reading and writing without truncating it (the bytes are only
// rewritten once the lock is held). What is found under the name is used only when it is a
// regular file of this user with no other name: a file planted while the folder was open to
// others may be read by them, and writing through a hard link would change the linked file.
// Anything else is removed and a new file is created exclusively, so that what we open is
// what we made. A file of ours that we may not write (mode 0400, say) is replaced the same way.
int OpenScratchFile(int folder, const char* entry, const std::string& fileName)
{
    for (int tries = 0; tries < 8; ++tries) {
        // No link is followed, and a planted pipe or device doesn't make the open wait.
        int fd = ::openat(folder, entry, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                st.st_nlink == 1) {
                // Root opens a read-only file all the same; repair the mode for other users.
                if ((st.st_mode & 0777) != 0600)
                    ::fchmod(fd, 0600);
                return fd;
            }
            ::close(fd);
        } else if (errno == ENOENT) {
            fd = ::openat(folder, entry, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0)
                return fd;
            if (errno == EEXIST)
                continue;  // another running copy made it meanwhile: use theirs
            CannotCreate(fileName);
        } else if (errno != ELOOP && errno != EACCES && errno != EPERM && errno != ENXIO &&
                   errno != EWOULDBLOCK) {
            CannotCreate(fileName);
        }
        // The folder is ours alone and reached through its descriptor, so removing what is in it
        // by name can't touch anything else.
        if (::unlinkat(folder, entry, 0) != 0 && errno != ENOENT)
            CannotCreate(fileName);
    }
    CannotCreate(fileName);
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The size read-out of an open descriptor.
void MeasureDescriptor(int fd, const std::function<void(int64_t)>& show)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw Errors::InOutErrorFromErrno(errno);
    show(int64_t(st.st_size));
}

}  // namespace

TTemporaryFileLock::TTemporaryFileLock(const std::string& fileName) : fileName_(fileName)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(TemporaryFileLockWaitMilliseconds);
    // A copy stopped while holding the lock (or any process holding it) must not freeze this
    // window for good: the wait is bounded, under the busy cursor the preview has put up.
    const TFolderDescriptor folder(OpenScratchFolder(fileName));
    const std::string entry = fileName.substr(fileName.find_last_of('/') + 1);
    for (int attempt = 0;; ++attempt) {
        fd_ = OpenScratchFile(folder.fd, entry.c_str(), fileName);
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            if (error != EWOULDBLOCK || Clock::now() >= deadline) {
                ::close(fd_);
                fd_ = -1;
                if (error != EWOULDBLOCK)
                    CannotCreate(fileName);
                throw EFCreateError("Another running copy of the program holds the preview file " +
                                    fileName);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The name must still lead to the file we locked: one removed or replaced while we
        // waited is no longer the file that other copies lock, and our preview would not be the
        // one kept. All the steps use this descriptor, so even a file removed later, while we
        // work, keeps our own bytes together; only the kept copy would be lost.
        struct stat locked {
        }, named{};
        if (attempt >= 100 ||
            (::fstat(fd_, &locked) == 0 &&
             ::fstatat(folder.fd, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
             SameFile(locked, named)))
            break;
        ::close(fd_);
        fd_ = -1;
    }
    stream_ = std::make_unique<THandleStream>(fd_);
}

TTemporaryFileLock::~TTemporaryFileLock()
{
    if (fd_ >= 0)
        ::close(fd_);  // closing the last descriptor releases the lock
}

TStream& TTemporaryFileLock::Rewrite()
{
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
        CannotCreate(fileName_);
    return *stream_;
}

TStream& TTemporaryFileLock::Reread()
{
    if (::lseek(fd_, 0, SEEK_SET) != 0)
        throw EFOpenError("Cannot open file " + fileName_);
    return *stream_;
}

void TTemporaryFileLock::Measure(const std::function<void(int64_t)>& show)
{
    MeasureDescriptor(fd_, show);
}

void MeasureFile(const std::string& fileName, const std::function<void(int64_t)>& show)
{
    const int fd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        throw Errors::InOutErrorFromErrno(errno);
    try {
        MeasureDescriptor(fd, show);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0)
        throw Errors::InOutErrorFromErrno(errno);
}
