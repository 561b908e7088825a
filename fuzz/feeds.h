// What each fuzz target does with its input, step by step, shared with the regression test that
// replays every input the targets found (tests/regressions): the test takes the same steps and
// checks which one refused the input. Any exception of the picture classes is a proper refusal;
// a crash, a leak, a hang or a huge allocation is a fault.
#pragma once

#include "jpeg/jpeg.h"
#include "platform/graphics.h"
#include "platform/imagereader.h"

#include <QBuffer>
#include <QImageReader>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The step that refused an input, or None when every step took it.
enum class TFeedStep { None, Load, Decode, Convert, Compress };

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

// Loads a bitmap file into bitmap; false, with the load noted as the step that refused, when
// the file is refused.
inline bool LoadBitmapFile(const uint8_t* data, size_t size, TBitmap& bitmap, TFeedResult& result)
{
    TMemoryStream stream;
    FillStream(stream, data, size);
    try {
        bitmap.LoadFromStream(stream);
    } catch (const Exception&) {
        result.refusedAt = TFeedStep::Load;
        return false;
    }
    result.width = bitmap.GetWidth();
    result.height = bitmap.GetHeight();
    return true;
}

// A JPEG image through a load (the given step) and a decode into a bitmap; the size is asked for
// after the load.
template <class Load>
inline TFeedResult LoadAndDecodeJpeg(TJPEGImage& image, Load&& load)
{
    TFeedResult result;
    try {
        load();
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

// A bitmap file: loaded, then converted to 24 bits as the preview does (unless loadOnly).
inline TFeedResult FeedBitmap(const uint8_t* data, size_t size, bool loadOnly = false)
{
    TFeedResult result;
    TBitmap bitmap;
    if (!LoadBitmapFile(data, size, bitmap, result) || loadOnly)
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
    if (size < 1)
        return {};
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
    return LoadAndDecodeJpeg(image, [&] { image.LoadFromStream(stream); });
}

// The options of the two targets below come from the input's last byte, so that a real file is
// a seed as it is (a bitmap reader and the codec both ignore a byte after the end).
inline uint8_t TrailingOptions(const uint8_t* data, size_t size)
{
    return size > 0 ? data[size - 1] : 0;
}

// The preview's path: a bitmap file loaded, compressed at the quality and with the options of
// the last byte, read back and decoded. A picture of more than 4 million pixels is only loaded:
// its compression would take seconds a run, and the budget's own tests cover it.
inline TFeedResult FeedBitmapPreview(const uint8_t* data, size_t size)
{
    TFeedResult result;
    const uint8_t options = TrailingOptions(data, size);
    TBitmap bitmap;
    if (!LoadBitmapFile(data, size, bitmap, result) ||
        int64_t(result.width) * result.height > (int64_t(1) << 22))
        return result;
    TMemoryStream compressed;
    try {
        TJPEGImage writing;
        writing.SetGrayscale(options & 1);
        writing.Progressive = (options & 2) != 0;
        writing.Quality = uint8_t(1 + (options >> 2) * 99 / 63);
        writing.Assign(&bitmap);
        writing.SaveToStream(compressed);
    } catch (const Exception&) {
        result.refusedAt = TFeedStep::Compress;
        return result;
    }
    try {
        TJPEGImage reading;
        reading.SetGrayscale(options & 1);
        compressed.SetPosition(0);
        reading.LoadFromStream(compressed);
        TBitmap preview;
        preview.Assign(&reading);
    } catch (const Exception&) {
        result.refusedAt = TFeedStep::Decode;
    }
    return result;
}

// Stored picture data read back (ReadData): a 32-bit count and that many bytes of JPEG data. With
// bit 0 of the last byte set, the count is made for the whole input, which is then the JPEG
// data; clear, the input is the stored form itself, count and all, so damaged counts are fed too.
inline TFeedResult FeedStoredData(const uint8_t* data, size_t size)
{
    const uint8_t options = TrailingOptions(data, size);
    TMemoryStream stream;
    if (options & 1) {
        const auto n = uint32_t(size);
        const uint8_t count[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
        stream.WriteBuffer(count, 4);
    }
    if (size > 0)
        stream.WriteBuffer(data, int64_t(size));
    stream.SetPosition(0);
    TJPEGImage image;
    image.SetScaleStep((options >> 1) & 3);
    image.SetDecodeSpeed(options & 8 ? dsFast : dsAccurate);
    image.SetOutputDepth(options & 16 ? od8Bit : od24Bit);
    return LoadAndDecodeJpeg(image, [&] { image.ReadData(stream); });
}

// A PNG, TIFF or WebP file through the source loader's reader (platform/imagereader.h): its
// format recognised from the bytes, then read into a 24-bit picture. A header of more than
// 4 million pixels is only looked at: such pictures take seconds a run, and the reader's own
// limit (checked from the same header) has tests of its own.
inline TFeedResult FeedOtherPicture(const uint8_t* data, size_t size)
{
    TFeedResult result;
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    const TOtherFormat format = RecognisedOtherFormat(device);
    if (format == TOtherFormat::None) {
        result.refusedAt = TFeedStep::Load;
        return result;
    }
    {
        const TReaderMessages quiet;
        QImageReader probe(&device);
        const QSize size = probe.size();
        if (size.isValid() && int64_t(size.width()) * size.height() > (int64_t(1) << 22))
            return result;
        device.seek(0);
    }
    try {
        const TOtherPicture read = ReadOtherPicture(device, format);
        result.width = read.Picture.width();
        result.height = read.Picture.height();
    } catch (const Exception&) {
        result.refusedAt = TFeedStep::Decode;
    }
    return result;
}

// The metadata's way through a compression: a JPEG file's APPn and COM segments read, then
// written into a new file (an 8 x 8 picture) and read back from it. Anything but the same
// segments in the same order is a fault, and aborts.
inline TFeedResult FeedSegmentCopy(const uint8_t* data, size_t size)
{
    TFeedResult result;
    auto markers = std::make_shared<TJPEGMarkers>();
    try {
        *markers = ReadJPEGMarkers(data, size);
    } catch (const Exception&) {
        result.refusedAt = TFeedStep::Load;
        return result;
    }
    TMemoryStream written;
    try {
        TBitmap bitmap;
        bitmap.SetImage(QImage(8, 8, QImage::Format_BGR888));
        TJPEGImage writing;
        writing.Markers = markers;
        writing.Assign(&bitmap);
        writing.SaveToStream(written);
    } catch (const Exception&) {
        result.refusedAt = TFeedStep::Compress;
        return result;
    }
    const TJPEGMarkers back =
        ReadJPEGMarkers(static_cast<const uint8_t*>(written.Memory()), size_t(written.Size()));
    if (back.size() != markers->size())
        __builtin_trap();
    for (size_t i = 0; i < back.size(); ++i)
        if (back[i].Code != (*markers)[i].Code || back[i].Data != (*markers)[i].Data)
            __builtin_trap();
    return result;
}
