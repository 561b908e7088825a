// Feeds arbitrary bytes to a JPEG image as a file's content, with options taken from the first
// byte, then asks for its size and its pixels (fuzz/feeds.h).
#include "fuzz/feeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FeedJpeg(data, size);
    return 0;
}
