#include "app/shared/safesave.h"

#include "platform/exceptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>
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

// Closes a descriptor when it goes out of scope unless released.
struct TDescriptor {
    int fd = -1;
    TDescriptor() = default;
    explicit TDescriptor(int f) : fd(f) {}
    ~TDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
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

// The target's folder, opened once; every later step goes through the descriptor (openat,
// linkat, renameat, unlinkat), so nothing put under a name of the path afterwards can send them
// elsewhere.
//
// Root walks the path a component at a time from the root folder (or the current one). A link in
// a folder that only root and this user can change is theirs and is followed (its target walked
// the same way); below a folder another user can change, each component is opened with
// O_NOFOLLOW, as that user could have swapped any of them for a link to a folder of root's
// between two steps. Such a link gives "Cannot create file": root writes only where the path
// itself leads. Anyone else may be led only where they may write anyway, and opens the folder
// by its path.
int OpenTargetFolder(const std::filesystem::path& folder, const std::string& FileName)
{
    if (::geteuid() != 0) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            CannotCreate(FileName);
        return fd;
    }
    std::vector<std::string> left;  // the components still to walk, the next last
    const auto queue = [&](const std::filesystem::path& path) {
        std::vector<std::string> parts;
        for (const std::filesystem::path& part : path.relative_path())
            if (!part.empty() && part != ".")
                parts.push_back(part.string());
        left.insert(left.end(), parts.rbegin(), parts.rend());
    };
    TDescriptor at(::open(folder.is_absolute() ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    queue(folder);
    for (int links = 0; at.fd >= 0 && !left.empty();) {
        const std::string name = left.back();
        left.pop_back();
        struct stat here {
        }, entry{};
        if (::fstat(at.fd, &here) != 0)
            CannotCreate(FileName);
        TDescriptor next(
            ::openat(at.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0 && (errno == ELOOP || errno == ENOTDIR) &&
            ::fstatat(at.fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(entry.st_mode)) {
            if (!ClosedToOthers(here) || (entry.st_uid != 0 && entry.st_uid != ::geteuid()))
                throw EFCreateError("Cannot create file " + FileName + ": the folder " + name +
                                    " on the way is a link in a folder another user can change, "
                                    "which the program running as root does not follow");
            std::string target(size_t(entry.st_size) + 1, '\0');
            const ssize_t n = ::readlinkat(at.fd, name.c_str(), target.data(), target.size());
            if (n <= 0 || size_t(n) >= target.size() || ++links > 40)
                CannotCreate(FileName);
            target.resize(size_t(n));
            if (target[0] == '/') {
                TDescriptor top(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                std::swap(at.fd, top.fd);
            }
            queue(target);
            continue;
        }
        if (next.fd < 0)
            CannotCreate(FileName);
        std::swap(at.fd, next.fd);
    }
    if (at.fd < 0)
        CannotCreate(FileName);
    return at.Release();
}

// A fresh name of the program's pattern for a pending file.
std::string PendingName()
{
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, int(sizeof letters) - 2);
    std::string name = PendingPrefix;
    for (size_t i = 0; i < PendingRandomLength; ++i)
        name += letters[pick(random)];
    return name;
}

// Removes what killed saves left in the folder. Every save holds a lock on its pending file
// until the file is renamed, so a pending file that nobody holds is a leftover, while another
// running save's file is left alone.
void RemoveLeftovers(int folder)
{
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return;
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsPendingName(entry->d_name))
            continue;
        const int fd =
            ::openat(folder, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(folder, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// The file the bytes go to before they replace the target, in the opened folder. Where the file
// system allows, it has no name at all until every byte is written (O_TMPFILE, linked through
// its /proc name), so a save killed at any moment leaves nothing behind; elsewhere it is a locked
// file of the program's own pattern, which the next save beside it removes. Removes its file
// unless the save went through.
class TPendingFile {
public:
    explicit TPendingFile(int folder) : folder_(folder)
    {
        if (::access("/proc/self/fd", X_OK) == 0)
            fd_ = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        for (int tries = 0; fd_ < 0 && tries < 16; ++tries) {
            std::string name = PendingName();
            fd_ = ::openat(folder, name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd_ >= 0)
                name_ = std::move(name);
            else if (errno != EEXIST)
                break;
        }
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);  // held until the descriptor closes: this file is no leftover
    }
    ~TPendingFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!name_.empty())
            ::unlinkat(folder_, name_.c_str(), 0);
    }
    TPendingFile(const TPendingFile&) = delete;
    TPendingFile& operator=(const TPendingFile&) = delete;
    int Fd() const { return fd_; }

    // Gives a complete unnamed file a name of the program's pattern (a named one has it
    // already); false when none can be made. linkat refuses a name that is taken.
    bool Name()
    {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        for (int tries = 0; tries < 16 && name_.empty(); ++tries) {
            std::string candidate = PendingName();
            if (::linkat(AT_FDCWD, self.c_str(), folder_, candidate.c_str(), AT_SYMLINK_FOLLOW) ==
                0)
                name_ = std::move(candidate);
            else if (errno != EEXIST)
                return false;
        }
        return !name_.empty();
    }
    // Closes the descriptor; false when the system reports that the bytes didn't all land.
    bool Close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    const std::string& NameInFolder() const { return name_; }
    void Keep() { name_.clear(); }

private:
    int folder_;
    int fd_ = -1;
    std::string name_;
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
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..")
        CannotCreate(FileName);
    const TDescriptor folder(OpenTargetFolder(
        target.has_parent_path() ? target.parent_path() : fs::path("."), FileName));

    // The target as it is in the opened folder. A link there now was put there since it was
    // followed above: it is replaced, never written through.
    struct stat existing {};
    const bool exists = ::fstatat(folder.fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists &&
        (!S_ISREG(existing.st_mode) || ::faccessat(folder.fd, name.c_str(), W_OK, 0) != 0))
        CannotCreate(FileName);  // a folder, a device or a file we may not write

    // Compression first, which is most of a save's time: until the bytes are all there, no file
    // exists that a kill could leave behind.
    TMemoryStream bytes;
    Graphic.SaveToStream(bytes);

    RemoveLeftovers(folder.fd);
    TPendingFile pending(folder.fd);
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
    if (::renameat(folder.fd, pending.NameInFolder().c_str(), folder.fd, name.c_str()) != 0)
        CannotCreate(FileName);
    pending.Keep();
}
