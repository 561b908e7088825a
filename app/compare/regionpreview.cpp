#include "app/compare/regionpreview.h"

#include "platform/graphics.h"
#include "platform/streams.h"

#include <algorithm>
#include <memory>

namespace {

void SetOptions(TJPEGImage& image, const TPreviewSettings& s)
{
    // The options are all set first: the setters drop the image's bitmap on a change.
    image.SetGrayscale(s.Grayscale);
    image.Progressive = s.Progressive;
    image.SetDecodeSpeed(s.Fast ? dsFast : dsAccurate);
    image.SetSmoothing(s.Smoothing);
    image.Quality = uint8_t(std::clamp(s.Quality, 0, 100));
    image.OptimizeCoding = s.OptimizeCoding;
    image.ChromaSubsampling = s.Chroma;
}

// Compresses a bitmap into memory and decodes it again, as the main window's preview does
// through its scratch file.
QImage RoundTrip(const TBitmap& pixels, const TPreviewSettings& s, const std::atomic<bool>* cancel)
{
    TMemoryStream bytes;
    {
        auto writing = std::make_unique<TJPEGImage>();
        SetOptions(*writing, s);
        writing->SetCancelFlag(cancel);
        // Assign only reads the bitmap; the copy shares its pixels.
        TBitmap shared;
        shared.SetImage(pixels.Image());
        writing->Assign(&shared);
        writing->SaveToStream(bytes);
    }
    bytes.SetPosition(0);
    auto reading = std::make_unique<TJPEGImage>();
    SetOptions(*reading, s);
    reading->SetCancelFlag(cancel);
    reading->LoadFromStream(bytes);
    TBitmap decoded;
    decoded.Assign(reading.get());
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
    // A copy of the area's rows only (a few megabytes for a screenful), never of the picture.
    TBitmap part;
    part.SetImage(source.Image().copy(preview.Area));
    preview.Pixels = RoundTrip(part, s, cancel);
    return preview;
}

QImage PreviewWhole(const TBitmap& source, const TPreviewSettings& s,
                    const std::atomic<bool>* cancel)
{
    return RoundTrip(source, s, cancel);
}
