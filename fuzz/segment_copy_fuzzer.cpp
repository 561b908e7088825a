// Feeds arbitrary bytes to the metadata's copy into a new file and back (fuzz/feeds.h).
#include "fuzz/feeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FeedSegmentCopy(data, size);
    return 0;
}
