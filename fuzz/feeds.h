// What each fuzz target does with its input, step by step, shared with the regression test that
// replays every input the targets found (tests/regressions): the test takes the same steps and
// checks which one refused the input. Any exception of the picture classes is a proper refusal;
// a crash, a leak, a hang or a huge allocation is a fault.
#pragma once

#include "jpeg/jpeg.h"
#include "platform/graphics.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The step that refused an input, or None when every step took it.
enum class TFeedStep { None, Load, Decode, Convert };

struct TFeedResult {
    TFeedStep refusedAt = TFeedStep::None;
    int32_t width = 0;  // of the loaded picture
    int32_t height = 0;
};

inline void FillStream(TMemoryStream& stream, const uint8_t* data, size_t size)
{
    if (size > 0)
        stream.WriteBuffer(data, int64_t(size));
    stream.SetPosition(0);
}

// A bitmap file: loaded, then converted to 24 bits as the preview does (unless loadOnly).
inline TFeedResult FeedBitmap(const uint8_t* data, size_t size, bool loadOnly = false)
{
    TFeedResult result;
    TMemoryStream stream;
    FillStream(stream, data, size);
    TBitmap bitmap;
    try {
        bitmap.LoadFromStream(stream);
    } catch (const Exception&) {
        result.refusedAt = TFeedStep::Load;
        return result;
    }
    result.width = bitmap.GetWidth();
    result.height = bitmap.GetHeight();
    if (loadOnly)
        return result;
    try {
        bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    } catch (const Exception&) {
        result.refusedAt = TFeedStep::Convert;
    }
    return result;
}

// A JPEG file after one byte of options: loaded with those options, its size asked for, then
// decoded into a bitmap.
inline TFeedResult FeedJpeg(const uint8_t* data, size_t size)
{
    TFeedResult result;
    if (size < 1)
        return result;
    const uint8_t options = data[0];
    TMemoryStream stream;
    FillStream(stream, data + 1, size - 1);
    TJPEGImage image;
    image.SetScaleStep(options & 3);
    image.SetGrayscale(options & 4);
    image.SetDecodeSpeed(options & 8 ? dsFast : dsAccurate);
    image.SetOutputDepth(options & 16 ? od8Bit : od24Bit);
    image.SetIncrementalDisplay(options & 32);
    image.SetSmoothing(options & 64);
    try {
        image.LoadFromStream(stream);
        result.width = image.GetWidth();
        result.height = image.GetHeight();
    } catch (const Exception&) {
        result.refusedAt = TFeedStep::Load;
        return result;
    }
    try {
        TBitmap bitmap;
        bitmap.Assign(&image);
    } catch (const Exception&) {
        result.refusedAt = TFeedStep::Decode;
    }
    return result;
}
