#include "app/tempfile.h"

#include "platform/exceptions.h"

#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

std::string TemporaryFolder()
{
    if (!FolderOverride().empty())
        return FolderOverride();
    // The generic cache folder plus the program's own name: stable whatever the program file is
    // called, and never a folder that other users can write.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return {};  // no home: there is no folder of the user's own
    return (cache + "/pelorant").toStdString();
}

void SetTemporaryFolderForTesting(const std::string& folder) { FolderOverride() = folder; }

std::string PrepareTemporaryFile()
{
    const std::string folder = TemporaryFolder();
    const std::string fileName = folder + "/" + FileNameInFolder;
    if (folder.empty())
        CannotCreate(FileNameInFolder);
    const size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        QDir().mkpath(QString::fromStdString(folder.substr(0, slash)));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        CannotCreate(fileName);
    // An existing folder must be a real folder of this user; a link or someone else's folder
    // could send the bytes anywhere.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        CannotCreate(fileName);
    // Exactly 0700: closed to others, and open to us even when a strict umask or an old mode
    // took our own rights away.
    if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        CannotCreate(fileName);
    return fileName;
}

TTemporaryFileLock::TTemporaryFileLock(const std::string& fileName)
{
    // Opened without truncating: the bytes are only rewritten once the lock is held.
    fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0)
        CannotCreate(fileName);
    int rc;
    do
        rc = ::flock(fd_, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd_);
        fd_ = -1;
        CannotCreate(fileName);
    }
}

TTemporaryFileLock::~TTemporaryFileLock()
{
    if (fd_ >= 0)
        ::close(fd_);  // closing the last descriptor releases the lock
}

void MeasureFile(const std::string& fileName, const std::function<void(int64_t)>& show)
{
    const int fd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        throw Errors::InOutErrorFromErrno(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        throw Errors::InOutErrorFromErrno(error);
    }
    try {
        show(int64_t(st.st_size));
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0)
        throw Errors::InOutErrorFromErrno(errno);
}
