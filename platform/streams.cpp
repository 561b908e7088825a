#include "platform/streams.h"

#include "platform/exceptions.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int64_t TStream::Size()
{
    const int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    const int64_t end = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return end;
}

void TStream::SetSize(int64_t) {}

void TStream::ReadBuffer(void* buffer, int64_t count)
{
    if (count < 0 || (count != 0 && Read(buffer, count) != count))
        throw EReadError(Errors::StreamReadError);
}

void TStream::WriteBuffer(const void* buffer, int64_t count)
{
    if (count < 0 || (count != 0 && Write(buffer, count) != count))
        throw EWriteError(Errors::StreamWriteError);
}

int64_t TStream::CopyFrom(TStream& source, int64_t count)
{
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    if (count < 0)
        throw EReadError(Errors::StreamReadError);
    const int64_t total = count;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(count, 61440)));
    while (count > 0) {
        const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(buffer.size()));
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        count -= n;
    }
    return total;
}

// --- memory streams -------------------------------------------------------------------------

int64_t TCustomMemoryStream::Read(void* buffer, int64_t count)
{
    // Seeking may leave the position anywhere, before the start included.
    if (count <= 0 || position_ < 0 || position_ >= size_)
        return 0;
    const int64_t n = std::min(count, size_ - position_);
    std::memcpy(buffer, memory_ + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    switch (origin) {
    case TSeekOrigin::soBeginning:
        position_ = offset;
        break;
    case TSeekOrigin::soCurrent:
        position_ += offset;
        break;
    case TSeekOrigin::soEnd:
        position_ = size_ + offset;
        break;
    }
    return position_;
}

void TCustomMemoryStream::SaveToStream(TStream& stream)
{
    if (size_ > 0)
        stream.WriteBuffer(memory_, size_);
}

namespace {
int64_t maxCapacity = int64_t(1) << 40;
}

void TMemoryStream::SetMaxCapacityForTesting(int64_t bytes) { maxCapacity = bytes; }

TMemoryStream::~TMemoryStream() { std::free(memory_); }

void TMemoryStream::Reserve(int64_t needed)
{
    if (needed <= capacity_)
        return;
    // Before any arithmetic on it: a size near the top of the range would overflow the rounding.
    if (needed > maxCapacity)
        throw EStreamError(Errors::MemoryStreamError);
    // Grow by half again at least, so that writing a file in 4096-byte blocks costs linear time.
    int64_t wanted = std::max(needed, capacity_ + capacity_ / 2);
    wanted = std::min((wanted + 8191) & ~int64_t(8191), maxCapacity);
    void* grown = std::realloc(memory_, static_cast<size_t>(wanted));
    if (!grown)
        throw EStreamError(Errors::MemoryStreamError);
    memory_ = static_cast<uint8_t*>(grown);
    capacity_ = wanted;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0 || position_ < 0)
        return 0;
    if (count > maxCapacity ||
        position_ > maxCapacity - count)  // also keeps the sum from overflowing
        throw EStreamError(Errors::MemoryStreamError);
    const int64_t end = position_ + count;
    if (end > size_) {
        Reserve(end);
        if (position_ > size_)  // a gap left by seeking past the end reads as zeros
            std::memset(memory_ + size_, 0, static_cast<size_t>(position_ - size_));
        size_ = end;
    }
    std::memcpy(memory_ + position_, buffer, static_cast<size_t>(count));
    position_ = end;
    return count;
}

void TMemoryStream::SetSize(int64_t newSize)
{
    if (newSize < 0)
        newSize = 0;
    const int64_t old = size_;
    Reserve(newSize);
    if (newSize > old)
        std::memset(memory_ + old, 0, static_cast<size_t>(newSize - old));
    size_ = newSize;
    if (position_ > newSize)
        position_ = newSize;
}

void TMemoryStream::Clear()
{
    std::free(memory_);
    memory_ = nullptr;
    size_ = position_ = capacity_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream)
{
    stream.SetPosition(0);
    const int64_t count = stream.Size();
    SetSize(count);
    if (count != 0)
        stream.ReadBuffer(memory_, count);
    position_ = 0;
}

// --- file streams ---------------------------------------------------------------------------

namespace {

// Repeats a read or write that may move fewer bytes than asked, or be interrupted, until all
// count bytes moved, the end is reached or the call fails; returns how many moved.
template <class Byte, class Transfer>
int64_t TransferAll(Byte* bytes, int64_t count, Transfer transfer)
{
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = transfer(bytes + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

}  // namespace

int64_t THandleStream::Read(void* buffer, int64_t count)
{
    return TransferAll(static_cast<uint8_t*>(buffer), count,
                       [this](uint8_t* at, size_t n) { return ::read(fd_, at, n); });
}

int64_t THandleStream::Write(const void* buffer, int64_t count)
{
    return TransferAll(static_cast<const uint8_t*>(buffer), count,
                       [this](const uint8_t* at, size_t n) { return ::write(fd_, at, n); });
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin)
{
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    const off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

void THandleStream::SetSize(int64_t newSize)
{
    if (::ftruncate(fd_, static_cast<off_t>(newSize)) != 0)
        throw EStreamError(Errors::StreamWriteError);
}

namespace {

// Opens without blocking, so that a named pipe (which open() would wait on for a peer forever)
// can be told apart, then gives the descriptor ordinary blocking transfers. A folder opens for
// reading on POSIX and a pipe holds no file: as a file stream neither is a file.
int OpenFile(const std::string& fileName, int flags)
{
    const int fd = ::open(fileName.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return -1;
    struct stat st {};
    const int status = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) ||
        S_ISSOCK(st.st_mode) || status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, unsigned mode)
    : THandleStream(-1), fileName_(fileName)
{
    if ((mode & fmCreate) == fmCreate) {
        fd_ = OpenFile(fileName, O_RDWR | O_CREAT | O_TRUNC);
        if (fd_ < 0)
            throw EFCreateError("Cannot create file " + fileName);
        return;
    }
    const int access = (mode & 3) == fmOpenWrite       ? O_WRONLY
                       : (mode & 3) == fmOpenReadWrite ? O_RDWR
                                                       : O_RDONLY;
    fd_ = OpenFile(fileName, access);
    if (fd_ < 0)
        throw EFOpenError("Cannot open file " + fileName);
}

TFileStream::~TFileStream()
{
    if (fd_ >= 0)
        ::close(fd_);
}
