#include "app/compare/regionpreview.h"

#include "platform/exceptions.h"
#include "platform/graphics.h"
#include "platform/streams.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

void SetOptions(TJPEGImage& image, const TPreviewSettings& s)
{
    // The options are all set first: the setters drop the image's bitmap on a change.
    image.SetEncoding(s);
    image.SetDecodeSpeed(s.Fast ? dsFast : dsAccurate);
    image.SetSmoothing(s.Smoothing);
}

void ThrowIfCancelled(const std::atomic<bool>* cancel)
{
    if (cancel && cancel->load(std::memory_order_relaxed))
        throw EAbort();
}

// The codec's notifications of one of the two steps as a share of the whole round trip.
TProgressEvent StepProgress(const TPreviewProgress& progress, double from)
{
    if (!progress)
        return {};
    return [progress, from](TObject*, TProgressStage, uint8_t percent, bool, const TRect&,
                            const std::string&) {
        progress(from + std::min(percent, uint8_t(100)) / 200.0);
    };
}

// Compresses a bitmap into memory and decodes it again, as the main window's preview does
// through its scratch file. A cancel ends inside the image, which returns normally with no bytes
// or with part of a picture: the flag is looked at after each step, so that neither is ever taken
// for a result.
QImage RoundTrip(const TBitmap& pixels, const TPreviewSettings& s, const std::atomic<bool>* cancel,
                 int64_t* size = nullptr, const TPreviewProgress& progress = {})
{
    ThrowIfCancelled(cancel);
    TMemoryStream bytes;
    {
        auto writing = std::make_unique<TJPEGImage>();
        SetOptions(*writing, s);
        writing->SetCancelFlag(cancel);
        writing->OnProgress = StepProgress(progress, 0.0);
        // Assign only reads the bitmap; the copy shares its pixels.
        TBitmap shared;
        shared.SetImage(pixels.Image());
        writing->Assign(&shared);
        writing->SaveToStream(bytes);
    }
    ThrowIfCancelled(cancel);
    if (size)
        *size = bytes.Size();
    bytes.SetPosition(0);
    auto reading = std::make_unique<TJPEGImage>();
    SetOptions(*reading, s);
    reading->SetCancelFlag(cancel);
    reading->OnProgress = StepProgress(progress, 0.5);
    reading->LoadFromStream(bytes);
    TBitmap decoded;
    decoded.Assign(reading.get());
    ThrowIfCancelled(cancel);
    return decoded.Image();
}

}  // namespace

bool RegionPreviewExact(const TPreviewSettings& s) { return !(s.Grayscale && !s.Fast); }

QRect RegionArea(QRect region, QSize picture)
{
    const QRect whole(QPoint(0, 0), picture);
    region &= whole;
    if (region.isEmpty())
        return {};
    const auto down = [](int v) { return v / RegionGrid * RegionGrid; };
    const auto up = [](int v) { return (v + RegionGrid - 1) / RegionGrid * RegionGrid; };
    const int left = std::max(0, down(region.left()) - RegionGrid);
    const int top = std::max(0, down(region.top()) - RegionGrid);
    const int right = std::min(picture.width(), up(region.right() + 1) + RegionGrid);
    const int bottom = std::min(picture.height(), up(region.bottom() + 1) + RegionGrid);
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

TRegionPreview PreviewRegion(const TBitmap& source, QRect region, const TPreviewSettings& s,
                             const std::atomic<bool>* cancel)
{
    TRegionPreview preview;
    preview.Area = RegionArea(region, source.Image().size());
    if (preview.Area.isEmpty())
        return preview;
    // The area's rows of the source itself: the encoder only reads them.
    TBitmap part;
    part.SetImage(SharedPart(source.Image(), preview.Area));
    preview.Pixels = RoundTrip(part, s, cancel);
    return preview;
}

QImage PreviewWhole(const TBitmap& source, const TPreviewSettings& s,
                    const std::atomic<bool>* cancel, int64_t* bytes,
                    const TPreviewProgress& progress)
{
    return RoundTrip(source, s, cancel, bytes, progress);
}

QImage SharedPart(const QImage& image, QRect rect)
{
    rect &= image.rect();
    if (rect.isEmpty() || image.colorCount() > 0 || image.depth() % 8 != 0)
        return image.copy(rect);
    auto* owner = new QImage(image);
    const uchar* bits = owner->constBits() + rect.top() * owner->bytesPerLine() +
                        rect.left() * (owner->depth() / 8);
    QImage part(
        bits, rect.width(), rect.height(), owner->bytesPerLine(), owner->format(),
        [](void* held) { delete static_cast<QImage*>(held); }, owner);
    if (part.isNull()) {
        delete owner;
        return image.copy(rect);
    }
    return part;
}

int64_t DifferingPixels(const QImage& part, QPoint origin, const QImage& whole)
{
    const QRect area(origin, part.size());
    const QRect inside = area & whole.rect();
    int64_t differing =
        int64_t(area.width()) * area.height() - int64_t(inside.width()) * inside.height();
    if (inside.isEmpty())
        return differing;
    // Rows of equal bytes in one format and one colour table are equal pixels: only the rows
    // that differ are looked at pixel by pixel (a screenful is compared in a few milliseconds).
    const bool sameBytes = part.format() == whole.format() && part.depth() % 8 == 0 &&
                           part.colorTable() == whole.colorTable();
    const size_t pixelBytes = size_t(part.depth() / 8);
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const int py = y - origin.y();
        if (sameBytes &&
            std::memcmp(part.constScanLine(py) + size_t(inside.left() - origin.x()) * pixelBytes,
                        whole.constScanLine(y) + size_t(inside.left()) * pixelBytes,
                        size_t(inside.width()) * pixelBytes) == 0)
            continue;
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (part.pixel(x - origin.x(), py) != whole.pixel(x, y))
                ++differing;
    }
    return differing;
}
