#include "platform/pixelstore.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr size_t HugePageBytes = size_t(2) << 20;

// One mapping; the pointer travels as the cleanup argument of the QImage over it.
struct Block {
    uint8_t* base;
    size_t bytes;  // the mapped length, whole pages
};

size_t PageRounded(size_t bytes)
{
    const auto page = size_t(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// Maps bytes (whole pages) starting on a 2 MB boundary, so that every whole 2 MB stretch of it may
// be one huge page: a few faults instead of one per 4 KB page. The tail after the last whole
// stretch stays in small pages, so nothing beyond the request becomes resident. Fresh pages read
// as zeros.
Block* MapBlock(size_t bytes)
{
    void* p = mmap(nullptr, bytes + HugePageBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    auto* raw = static_cast<uint8_t*>(p);
    auto* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + HugePageBytes - 1) &
                                            ~uintptr_t(HugePageBytes - 1));
    if (base > raw)
        munmap(raw, size_t(base - raw));
    if (const size_t tail = size_t(raw + bytes + HugePageBytes - (base + bytes)))
        munmap(base + bytes, tail);
    // Only a hint: where the system has no huge pages to give, small pages serve as before.
    madvise(base, bytes, MADV_HUGEPAGE);
    auto* block = new (std::nothrow) Block{base, bytes};
    if (!block)
        munmap(base, bytes);
    return block;
}

void UnmapBlocks(const std::vector<Block*>& blocks)
{
    for (Block* b : blocks) {
        munmap(b->base, b->bytes);
        delete b;
    }
}

// The pool. The last copy of a picture may go on any thread, so every change is made under the
// lock; the system calls that free storage are made after it is let go.
class Pool {
public:
    // A pooled block of exactly this size, or none; in that case every pooled block is freed,
    // since the caller is about to map fresh storage and the pool must not add to that peak.
    Block* Take(size_t bytes)
    {
        std::vector<Block*> unused;
        Block* found = nullptr;
        {
            std::lock_guard lock(mutex_);
            lastUse_ = std::chrono::steady_clock::now();
            for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
                if ((*it)->bytes == bytes) {
                    found = *it;
                    blocks_.erase(it);
                    break;
                }
            }
            if (!found)
                unused.swap(blocks_);
        }
        UnmapBlocks(unused);
        return found;
    }

    // Keeps a block nobody holds any more, dropping the oldest beyond the bounds.
    void Put(Block* block)
    {
        std::vector<Block*> unused;
        bool arm = false;
        {
            std::lock_guard lock(mutex_);
            lastUse_ = std::chrono::steady_clock::now();
            blocks_.push_back(block);
            while (int(blocks_.size()) > PixelStore::MaxPooledBlocks ||
                   Bytes() > PixelStore::MaxPooledBytes) {
                unused.push_back(blocks_.front());
                blocks_.erase(blocks_.begin());
            }
            arm = !blocks_.empty() && !timerArmed_;
            timerArmed_ = timerArmed_ || arm;
        }
        UnmapBlocks(unused);
        if (arm)
            ArmIdleTimer(PixelStore::IdleReleaseMs);
    }

    void ReleaseAll()
    {
        std::vector<Block*> unused;
        {
            std::lock_guard lock(mutex_);
            unused.swap(blocks_);
        }
        UnmapBlocks(unused);
    }

    size_t PooledBytes()
    {
        std::lock_guard lock(mutex_);
        return Bytes();
    }

    int PooledBlocks()
    {
        std::lock_guard lock(mutex_);
        return int(blocks_.size());
    }

private:
    size_t Bytes() const
    {
        size_t n = 0;
        for (const Block* b : blocks_)
            n += b->bytes;
        return n;
    }

    // Without a Qt application (a tool, a benchmark) there is no idle time to wait for, and the
    // pool keeps its few blocks until they are reused or bounded out.
    void ArmIdleTimer(int ms)
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            std::lock_guard lock(mutex_);
            timerArmed_ = false;
            return;
        }
        // Posted, so that the timer lives on the application's thread whichever thread let go.
        QMetaObject::invokeMethod(
            app,
            [this, ms] {
                QTimer::singleShot(ms, QCoreApplication::instance(), [this] { OnIdleTimer(); });
            },
            Qt::QueuedConnection);
    }

    void OnIdleTimer()
    {
        std::vector<Block*> unused;
        int remaining = 0;
        {
            std::lock_guard lock(mutex_);
            const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - lastUse_)
                                  .count();
            if (idle >= PixelStore::IdleReleaseMs || blocks_.empty()) {
                unused.swap(blocks_);
                timerArmed_ = false;
            } else {
                remaining = int(PixelStore::IdleReleaseMs - idle);
            }
        }
        UnmapBlocks(unused);
        if (remaining > 0)
            ArmIdleTimer(remaining);
    }

    std::mutex mutex_;
    std::vector<Block*> blocks_;  // the most recently released last
    std::chrono::steady_clock::time_point lastUse_;
    bool timerArmed_ = false;
};

// Never destroyed: the last copy of a picture may go during the program's exit, after any static
// pool would have been torn down.
Pool& ThePool()
{
    static Pool* pool = new Pool;
    return *pool;
}

void ReturnToPool(void* info) { ThePool().Put(static_cast<Block*>(info)); }

}  // namespace

QImage NewPixelImage(int32_t width, int32_t height, QImage::Format format, TPixelFill fill)
{
    const int bitsPerPixel = QImage::toPixelFormat(format).bitsPerPixel();
    const qsizetype bytesPerLine = ((qsizetype(width) * bitsPerPixel + 31) / 32) * 4;
    const size_t bytes = size_t(bytesPerLine) * size_t(height);
    if (bytes < PixelStore::PooledMinimumBytes) {
        // Small pictures are cheap to clear and the heap reuses their memory anyway.
        void* storage = std::calloc(bytes, 1);
        if (!storage)
            return QImage();
        return QImage(static_cast<uchar*>(storage), width, height, bytesPerLine, format, std::free,
                      storage);
    }

    const size_t mapped = PageRounded(bytes);
    Block* block = ThePool().Take(mapped);
    if (!block) {
        block = MapBlock(mapped);
        if (!block)
            return QImage();
    } else if (fill == TPixelFill::Zeroed) {
        std::memset(block->base, 0, bytes);
    } else {
        // The pixels are the caller's to write; the padding after them is never written, and a
        // file or a comparison of whole rows would otherwise show the previous picture's bytes.
        const auto pixelBytes = size_t((qsizetype(width) * bitsPerPixel + 7) / 8);
        if (pixelBytes < size_t(bytesPerLine))
            for (int32_t y = 0; y < height; ++y)
                std::memset(block->base + size_t(y) * size_t(bytesPerLine) + pixelBytes, 0,
                            size_t(bytesPerLine) - pixelBytes);
    }
    QImage image(block->base, width, height, bytesPerLine, format, ReturnToPool, block);
    if (image.isNull())  // Qt could not make its record: the cleanup will never run
        ThePool().Put(block);
    return image;
}

size_t PixelStore::PooledBytes() { return ThePool().PooledBytes(); }

int PixelStore::PooledBlocks() { return ThePool().PooledBlocks(); }

void PixelStore::ReleasePooled() { ThePool().ReleaseAll(); }
