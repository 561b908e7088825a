// Feeds arbitrary bytes to the bitmap file reader, then converts the picture to 24 bits
// (fuzz/feeds.h). An uninitialised pixel is a fault too (found by MemorySanitizer builds).
#include "fuzz/feeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FeedBitmap(data, size);
    return 0;
}
