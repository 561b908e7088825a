// Feeds arbitrary bytes to the source loader's PNG, TIFF and WebP reader (fuzz/feeds.h).
#include "fuzz/feeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FeedOtherPicture(data, size);
    return 0;
}
