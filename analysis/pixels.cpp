/*
 * Turns a bitmap into a packed red, green, blue plane, derives a luma plane from that, and spreads
 * luma back over three channels. The whole-plane conversions size their output first and then fill
 * it row by row through the job pool, where each row writes only its own part, so the threads need
 * no lock. A cancel leaves them as an exception, so a half-filled plane never reaches the caller.
 * The colour conversion is looked up once per bitmap and handed on from plane to plane by shared
 * pointer.
 */
#include "analysis/pixels.h"

#include "analysis/jobs.h"
#include "platform/conversion.h"
#include "platform/exceptions.h"
#include "platform/graphics.h"

#include <QColorSpace>

#include <algorithm>
#include <mutex>

namespace {

// Runs perRow for every row, in bands on the job pool.
template <class F>
void ForEachRow(int32_t height, const TCancelFlag& cancel, F&& perRow)
{
    // perRow runs on several threads at once, so it may write nothing but its own row. A height of
    // 130 gives three bands: rows 0 to 63, 64 to 127, and 128 to 129. A height of 0 gives none.
    RunJobs(
        BandCount(height),
        [&](size_t band) {
            const int32_t first = int32_t(band) * BandRows;
            const int32_t last = std::min(height, first + BandRows);
            for (int32_t y = first; y < last; ++y)
                perRow(y);
        },
        cancel);
}

// 0.299, 0.587 and 0.114 in 16-bit fixed point, rounded, as the codec converts.
uint8_t Luma(uint32_t red, uint32_t green, uint32_t blue)
{
    // The weights add up to 65536, so white gives 255 exactly and the sum fits 32 bits. Adding
    // 32768 rounds to nearest: pure red 255 gives 5029493, which shifts down to 76.
    return uint8_t((19595u * red + 38470u * green + 7471u * blue + 32768u) >> 16);
}

// The colours of a picture's values: none for sRGB, else the conversion through its RGB profile.
// Every tile cut from a picture asks again, so the last profile's answer is kept. A profile that
// shows as sRGB is measured as sRGB, exactly as a picture with none, and costs no conversion.
std::shared_ptr<const TLinearSrgb> ColoursOf(const QImage& image)
{
    const QColorSpace space = image.colorSpace();
    // Qt can keep the bytes of a profile it cannot use itself in an invalid colour space, so only
    // one without bytes ends here.
    if (!space.isValid() && space.iccProfile().isEmpty())
        return nullptr;
    if (space == QColorSpace(QColorSpace::SRgb))
        return nullptr;
    const QByteArray icc = space.iccProfile();
    if (icc.isEmpty())
        return nullptr;
    static std::mutex lock;
    static QByteArray lastProfile;
    static std::shared_ptr<const TLinearSrgb> lastColours;
    {
        std::lock_guard<std::mutex> guard(lock);
        // A kept null is an answer too. The empty initial lastProfile never matches, as icc is not
        // empty here.
        if (icc == lastProfile)
            return lastColours;
    }
    // Worked out without the lock, so other threads are not held up; two that miss together both
    // do the work, and the later one's answer is kept.
    const TICCProfile bytes(icc.begin(), icc.end());
    std::shared_ptr<const TLinearSrgb> colours =
        ShowsAsSrgb(bytes) ? nullptr : TLinearSrgb::Make(bytes);
    std::lock_guard<std::mutex> guard(lock);
    lastProfile = icc;
    lastColours = colours;
    return colours;
}

}  // namespace

TPlane NewPlane(int32_t width, int32_t height, int channels)
{
    TPlane p;
    p.Width = width;
    p.Height = height;
    p.Channels = channels;
    ResizeLarge(p.Data, size_t(width) * size_t(height) * size_t(channels));
    return p;
}

void BgrRowToLuma(const uint8_t* bgr, uint8_t* luma, int32_t width)
{
    for (int32_t x = 0; x < width; ++x)
        luma[x] = Luma(bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x]);
}

TPlane RgbPlaneOf(const TBitmap& bitmap, const TCancelFlag& cancel)
{
    const QImage& image = bitmap.Image();
    TPlane out = NewPlane(image.width(), image.height(), 3);
    out.Colours = ColoursOf(image);
    if (image.format() == QImage::Format_BGR888) {
        ForEachRow(out.Height, cancel, [&](int32_t y) {
            const uint8_t* in = image.constScanLine(y);
            uint8_t* o = out.Row(y);
            for (int32_t x = 0; x < out.Width; ++x) {
                o[3 * x + 0] = in[3 * x + 2];
                o[3 * x + 1] = in[3 * x + 1];
                o[3 * x + 2] = in[3 * x + 0];
            }
        });
    } else if (image.format() == QImage::Format_Indexed8) {
        const QList<QRgb> table = image.colorTable();
        ForEachRow(out.Height, cancel, [&](int32_t y) {
            const uint8_t* in = image.constScanLine(y);
            uint8_t* o = out.Row(y);
            for (int32_t x = 0; x < out.Width; ++x) {
                // An index past the end of the colour table becomes black instead of reading
                // outside it.
                const QRgb c = in[x] < table.size() ? table[in[x]] : qRgb(0, 0, 0);
                o[3 * x + 0] = uint8_t(qRed(c));
                o[3 * x + 1] = uint8_t(qGreen(c));
                o[3 * x + 2] = uint8_t(qBlue(c));
            }
        });
    } else {
        // Other formats are rare here (the codec decodes to the two above): one conversion.
        const QImage rgb = ConvertedOnThisThread(image, QImage::Format_RGB888);
        if (rgb.isNull())
            Errors::RaiseOutOfMemory();
        // Copied by row because QImage pads rows to 4 bytes and the plane does not: 5 pixels take
        // 16 bytes there, 15 here.
        ForEachRow(out.Height, cancel, [&](int32_t y) {
            std::copy_n(rgb.constScanLine(y), size_t(out.Width) * 3, out.Row(y));
        });
    }
    return out;
}

TPlane LumaPlaneOf(const TPlane& rgb, const TCancelFlag& cancel)
{
    TPlane out = NewPlane(rgb.Width, rgb.Height, 1);
    out.Colours = rgb.Colours;
    ForEachRow(out.Height, cancel, [&](int32_t y) {
        const uint8_t* in = rgb.Row(y);
        uint8_t* o = out.Row(y);
        for (int32_t x = 0; x < out.Width; ++x)
            o[x] = Luma(in[3 * x], in[3 * x + 1], in[3 * x + 2]);
    });
    return out;
}

TPlane RgbFromLuma(const TPlane& luma, const TCancelFlag& cancel)
{
    TPlane out = NewPlane(luma.Width, luma.Height, 3);
    out.Colours = luma.Colours;
    ForEachRow(out.Height, cancel, [&](int32_t y) {
        const uint8_t* in = luma.Row(y);
        uint8_t* o = out.Row(y);
        for (int32_t x = 0; x < out.Width; ++x)
            o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = in[x];
    });
    return out;
}
