// The picture's components as the codec makes them before its DCT: the JFIF colour conversion
// (here in floating point rather than the codec's fixed point, which only rounds it), the edges
// repeated to whole MCUs, and each colour component the plain average of the pixels it covers,
// as the codec's own downsampling takes it.
#include "jpeg/perceptual/internal.h"

#include <cmath>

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
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* src =
            pixels.Data + std::ptrdiff_t(std::min(y, pixels.Height - 1)) * pixels.Stride;
        float* yRow = full[0].Row(y);
        for (int32_t x = 0; x < width; ++x) {
            const int32_t sx = std::min(x, pixels.Width - 1);
            float r, g, b;
            if (pixels.Channels == 1) {
                r = g = b = src[sx];
            } else {
                b = src[3 * sx];
                g = src[3 * sx + 1];
                r = src[3 * sx + 2];
            }
            yRow[x] = std::nearbyint(0.299f * r + 0.587f * g + 0.114f * b) - 128.0f;
            if (count == 3) {
                full[1].Row(y)[x] = std::nearbyint(-0.168735892f * r - 0.331264108f * g + 0.5f * b);
                full[2].Row(y)[x] = std::nearbyint(0.5f * r - 0.418687589f * g - 0.081312411f * b);
            }
        }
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
