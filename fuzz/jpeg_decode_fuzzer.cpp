// Feeds arbitrary bytes to a JPEG image as a file's content, then asks for its size and its
// pixels with options taken from the first byte. Any exception of the picture classes is a
// proper refusal; a crash, a leak, a hang or a huge allocation is a fault.
#include "jpeg/jpeg.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t options = data[0];
    TMemoryStream stream;
    stream.WriteBuffer(data + 1, int64_t(size - 1));
    stream.SetPosition(0);
    try {
        TJPEGImage image;
        image.SetScaleStep(options & 3);
        image.SetGrayscale(options & 4);
        image.SetDecodeSpeed(options & 8 ? dsFast : dsAccurate);
        image.SetOutputDepth(options & 16 ? od8Bit : od24Bit);
        image.SetIncrementalDisplay(options & 32);
        image.SetSmoothing(options & 64);
        image.LoadFromStream(stream);
        (void)image.GetWidth();
        TBitmap bitmap;
        bitmap.Assign(&image);
    } catch (const Exception&) {
    }
    return 0;
}
