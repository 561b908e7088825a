// Pictures as plain planes for the measures: packed red, green, blue bytes, or one luma byte per
// pixel computed as the codec computes it, with the colours the bytes are in. Internal to
// analysis/.
#pragma once

#include "analysis/analysis.h"
#include "analysis/hugepages.h"
#include "colour/colour.h"

#include <cstdint>
#include <memory>
#include <vector>

struct TPlane {
    int32_t Width = 0;
    int32_t Height = 0;
    int Channels = 0;  // 3: red, green, blue; 1: luma
    std::vector<uint8_t> Data;
    // How the values become linear light, for butteraugli: null where they are sRGB (a picture
    // with no profile, or one whose profile shows as sRGB), else the conversion through the
    // picture's RGB profile (an Adobe RGB or Display P3 photo). A grey plane made from a picture
    // keeps the picture's: its R = G = B greys are that profile's greys. PSNR and SSIM never look
    // at it: they measure the stored values, the signal the codec quantises.
    std::shared_ptr<const TLinearSrgb> Colours;
    const uint8_t* Row(int32_t y) const
    {
        return Data.data() + size_t(y) * size_t(Width) * size_t(Channels);
    }
    uint8_t* Row(int32_t y) { return Data.data() + size_t(y) * size_t(Width) * size_t(Channels); }
};

// A plane of the given size, every sample 0.
TPlane NewPlane(int32_t width, int32_t height, int channels);

// Resizes v to count value-initialised elements. A large buffer (a picture's plane or map: 4 MB
// and more) is asked for in huge pages before it is filled, so that it comes in and goes back 2 MB
// at a time: a 12-megapixel analysis's planes then cost a few faults instead of tens of thousands,
// and are freed within a few milliseconds when a cancel unwinds.
template <class T>
void ResizeLarge(std::vector<T>& v, size_t count)
{
    if (count > v.capacity() && count * sizeof(T) >= (size_t(4) << 20)) {
        v.reserve(count);
        AdviseHugePages(v.data(), count * sizeof(T));
    }
    v.resize(count);
}

// The bitmap's pixels as red, green, blue, whatever its format (an 8-bit one through its colour
// table), with the colours of the profile its image carries (QImage::colorSpace, which the source
// loader sets from the file's profile; a decoded JPEG carries none). Only reads the bitmap.
TPlane RgbPlaneOf(const TBitmap& bitmap, const TCancelFlag& cancel);
// The codec's own luma of each pixel (the fixed-point formula of its colour conversion, so the
// luma of a picture equals the grey picture the codec makes of it), from a red, green, blue plane.
TPlane LumaPlaneOf(const TPlane& rgb, const TCancelFlag& cancel);
// The same luma of one row of blue, green, red pixels (a 24-bit bitmap's row).
void BgrRowToLuma(const uint8_t* bgr, uint8_t* luma, int32_t width);
// Grey as red = green = blue, for measures that take colour only. Both keep the plane's colours.
TPlane RgbFromLuma(const TPlane& luma, const TCancelFlag& cancel);

// Row bands for the job pool: band i covers rows [i * BandRows, min(Height, (i + 1) * BandRows)).
inline constexpr int32_t BandRows = 64;
inline size_t BandCount(int32_t height) { return size_t((height + BandRows - 1) / BandRows); }
