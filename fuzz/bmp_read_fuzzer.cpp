// Feeds arbitrary bytes to the bitmap file reader. Any exception of the picture classes is a
// proper refusal; a crash, a leak, a hang, a huge allocation or an uninitialised pixel (found by
// MemorySanitizer builds) is a fault.
#include "platform/graphics.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TMemoryStream stream;
    stream.WriteBuffer(data, int64_t(size));
    stream.SetPosition(0);
    try {
        TBitmap bitmap;
        bitmap.LoadFromStream(stream);
        bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    } catch (const Exception&) {
    }
    return 0;
}
