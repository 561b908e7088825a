/*
 * Turns memory sizes into pixel counts and holds the optional set limits. The machine's own limit
 * is worked out once and cached, while the set limits are plain globals without a lock.
 * SetLimitExcess compares against the set limits alone, so a caller must test MaxPicturePixels
 * separately.
 */
#include "platform/picturelimits.h"

#include <algorithm>

#include <unistd.h>

int64_t PicturePixelLimit(int64_t physicalMemoryBytes)
{
    // With 4 GiB of memory the budget is 2 GiB, or 134217728 pixels; from 6 GiB up it stays at the
    // ceiling. Negative memory counts as 0 and allows no pixels.
    const int64_t budget =
        std::min(std::max<int64_t>(physicalMemoryBytes, 0) / 2, MaxPictureBudgetBytes);
    return std::min(budget / PictureChainBytesPerPixel, MaxBitmapPixels);
}

int64_t MaxPicturePixels()
{
    static const int64_t limit = [] {
        const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
        // A system that can't say assumes the budget's ceiling.
        const int64_t memory =
            pages > 0 && pageSize > 0 ? int64_t(pages) * pageSize : 2 * MaxPictureBudgetBytes;
        return PicturePixelLimit(memory);
    }();
    return limit;
}

namespace {

// Written once at the start, before any thread reads a picture.
struct TSetLimit {
    int64_t Value = 0;
    const char* GivenBy = "";
};
TSetLimit pixelLimit, memoryLimit;

}  // namespace

void SetPixelLimit(int64_t pixels, const char* givenBy)
{
    // Only the pointer givenBy is kept, so its text must outlive every later refusal.
    pixelLimit = {std::max<int64_t>(pixels, 0), givenBy};
}

void SetMemoryLimit(int64_t bytes, const char* givenBy)
{
    memoryLimit = {std::max<int64_t>(bytes, 0), givenBy};
}

int64_t PixelLimitSet() { return pixelLimit.Value; }
int64_t MemoryLimitSet() { return memoryLimit.Value; }
const char* MemoryLimitGivenBy() { return memoryLimit.GivenBy; }

std::string SetLimitExcess(int64_t width, int64_t height)
{
    const int64_t pixels = width * height;
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (pixelLimit.Value > 0 && pixels > pixelLimit.Value)
        return size + ", more than the " + std::to_string(pixelLimit.Value) + " that " +
               pixelLimit.GivenBy + " allows";
    // Rounds down: 1000 bytes allow 62 pixels. Under 16 bytes this is 0, so the test below asks
    // memoryLimit.Value whether a limit is set.
    const int64_t memoryPixels = memoryLimit.Value / PictureChainBytesPerPixel;
    if (memoryLimit.Value > 0 && pixels > memoryPixels)
        return size + ", more than the " + std::to_string(memoryPixels) + " that " +
               memoryLimit.GivenBy + " " + std::to_string(memoryLimit.Value) + " allows (" +
               std::to_string(PictureChainBytesPerPixel) + " bytes a pixel)";
    return "";
}
