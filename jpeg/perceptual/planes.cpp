// The picture's components as the codec makes them before its DCT: the JFIF colour conversion in
// the codec's fixed point, the edges repeated to whole MCUs, and each colour component the plain
// average of the pixels it covers, as the codec's own downsampling takes it.
#include "jpeg/perceptual/internal.h"

namespace {

int32_t RoundUp(int32_t v, int32_t step) { return (v + step - 1) / step * step; }

}  // namespace

std::vector<TFloatPlane> ComponentPlanes(const TPerceptualPixels& pixels, int across, int down,
                                         bool grayscale)
{
    const int32_t width = RoundUp(pixels.Width, 8 * across);
    const int32_t height = RoundUp(pixels.Height, 8 * down);
    const int count = grayscale ? 1 : 3;
    std::vector<TFloatPlane> full(static_cast<size_t>(count));
    for (TFloatPlane& p : full) {
        p.Width = width;
        p.Height = height;
        p.Data.resize(size_t(width) * size_t(height));
    }
    // The codec's own fixed-point conversion (16 fraction bits, rounded), so that each sample is
    // the integer the codec would transform: on a picture that was a JPEG before, those integers
    // sit on the lattice its blocks came from, which floating-point samples would leave.
    constexpr int32_t half = 1 << 15;
    constexpr int32_t centre = 128 << 16;
    for (int32_t y = 0; y < pixels.Height; ++y) {
        const uint8_t* src = pixels.Data + std::ptrdiff_t(y) * pixels.Stride;
        float* yRow = full[0].Row(y);
        float* cbRow = count == 3 ? full[1].Row(y) : nullptr;
        float* crRow = count == 3 ? full[2].Row(y) : nullptr;
        for (int32_t x = 0; x < pixels.Width; ++x) {
            int32_t r, g, b;
            if (pixels.Channels == 1) {
                r = g = b = src[x];
            } else {
                b = src[3 * x];
                g = src[3 * x + 1];
                r = src[3 * x + 2];
            }
            yRow[x] = float((19595 * r + 38470 * g + 7471 * b + half) >> 16) - 128.0f;
            if (cbRow) {
                cbRow[x] =
                    float((-11059 * r - 21709 * g + 32768 * b + centre + half - 1) >> 16) - 128.0f;
                crRow[x] =
                    float((32768 * r - 27439 * g - 5329 * b + centre + half - 1) >> 16) - 128.0f;
            }
        }
    }
    // The padding: the last column, then the last row, repeated.
    for (TFloatPlane& p : full) {
        for (int32_t y = 0; y < pixels.Height; ++y)
            std::fill(p.Row(y) + pixels.Width, p.Row(y) + width, p.Row(y)[pixels.Width - 1]);
        for (int32_t y = pixels.Height; y < height; ++y)
            std::copy(p.Row(pixels.Height - 1), p.Row(pixels.Height - 1) + width, p.Row(y));
    }
    if (count == 1 || (across == 1 && down == 1))
        return full;
    for (int c = 1; c < 3; ++c) {
        TFloatPlane small;
        small.Width = width / across;
        small.Height = height / down;
        small.Data.resize(size_t(small.Width) * size_t(small.Height));
        const float scale = 1.0f / float(across * down);
        for (int32_t y = 0; y < small.Height; ++y) {
            float* out = small.Row(y);
            for (int32_t x = 0; x < small.Width; ++x) {
                float sum = 0;
                for (int dy = 0; dy < down; ++dy) {
                    const float* in = full[size_t(c)].Row(y * down + dy) + x * across;
                    for (int dx = 0; dx < across; ++dx)
                        sum += in[dx];
                }
                out[x] = sum * scale;
            }
        }
        full[size_t(c)] = std::move(small);
    }
    return full;
}
