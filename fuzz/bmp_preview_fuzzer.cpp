// Feeds arbitrary bytes to the preview's path: a bitmap file loaded, compressed with options from
// its last byte, read back and decoded (fuzz/feeds.h).
#include "fuzz/feeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FeedBitmapPreview(data, size);
    return 0;
}
