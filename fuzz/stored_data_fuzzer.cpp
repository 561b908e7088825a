// Feeds arbitrary bytes to a JPEG image as stored picture data read back (ReadData), then decodes
// it (fuzz/feeds.h).
#include "fuzz/feeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FeedStoredData(data, size);
    return 0;
}
