#include "platform/picturelimits.h"

#include <algorithm>

#include <unistd.h>

int64_t PicturePixelLimit(int64_t physicalMemoryBytes)
{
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
