// The picture's components as the codec makes them before its DCT: the JFIF colour conversion in
// the codec's fixed point, the edges repeated to whole MCUs, and each colour component the plain
// average of the pixels it covers, as the codec's own downsampling takes it.
#include "jpeg/perceptual/internal.h"

#include <cstdlib>
#include <limits>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

void FreeLarge(void* p) noexcept { std::free(p); }

void* AllocateLarge(size_t bytes)
{
    constexpr size_t hugePage = size_t(2) << 20;
    bytes = std::max<size_t>(bytes, 1);
    if (bytes > std::numeric_limits<size_t>::max() / 2)
        throw std::bad_alloc();
    void* p = nullptr;
    if (bytes >= hugePage) {
        const size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
        p = std::aligned_alloc(hugePage, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (p)
            madvise(p, rounded, MADV_HUGEPAGE);  // a hint: without huge pages it is ignored
#endif
    } else {
        p = std::malloc(bytes);
    }
    if (!p)
        throw std::bad_alloc();
    return p;
}

void TFreeFloats::operator()(float* p) const { FreeLarge(p); }

TFloats AllocateFloats(size_t count)
{
    if (count > std::numeric_limits<size_t>::max() / sizeof(float) / 2)
        throw std::bad_alloc();
    return TFloats(static_cast<float*>(AllocateLarge(count * sizeof(float))));
}

namespace {

int32_t RoundUp(int32_t v, int32_t step) { return (v + step - 1) / step * step; }

// One row of pixels (channels 3: blue, green, red; 1: grey) to Y and, when cb is given, Cb and
// Cr. The codec's own fixed-point conversion (16 fraction bits, rounded), so that each sample is
// the integer the codec would transform: on a picture that was a JPEG before, those integers sit
// on the lattice its blocks came from, which floating-point samples would leave.
template <int Channels>
void ConvertRow(const uint8_t* src, int32_t width, float* y, float* cb, float* cr)
{
    constexpr int32_t half = 1 << 15;
    constexpr int32_t centre = 128 << 16;
    // In runs of pixels: the channels apart first, then each formula in a plain loop over the
    // run, which the compiler runs on vectors (the interleaved bytes would keep it to one pixel
    // at a time).
    constexpr int32_t run = 256;
    int32_t red[run], green[run], blue[run];
    for (int32_t x0 = 0; x0 < width; x0 += run) {
        const int32_t n = std::min(run, width - x0);
        const uint8_t* in = src + std::ptrdiff_t(x0) * Channels;
        for (int32_t i = 0; i < n; ++i) {
            red[i] = in[Channels == 1 ? i : 3 * i + 2];
            green[i] = in[Channels == 1 ? i : 3 * i + 1];
            blue[i] = in[Channels == 1 ? i : 3 * i];
        }
        float* yOut = y + x0;
        for (int32_t i = 0; i < n; ++i)
            yOut[i] =
                float((19595 * red[i] + 38470 * green[i] + 7471 * blue[i] + half) >> 16) - 128.0f;
        if (!cb)
            continue;
        float* cbOut = cb + x0;
        float* crOut = cr + x0;
        for (int32_t i = 0; i < n; ++i) {
            cbOut[i] =
                float((-11059 * red[i] - 21709 * green[i] + 32768 * blue[i] + centre + half - 1) >>
                      16) -
                128.0f;
            crOut[i] =
                float((32768 * red[i] - 27439 * green[i] - 5329 * blue[i] + centre + half - 1) >>
                      16) -
                128.0f;
        }
    }
}

// One row of a colour component averaged over across x down groups of the full-resolution rows
// from `in` (rows `stride` floats apart), summed in the same order for every group.
template <int Across, int Down>
void Downsample(const float* in, int32_t stride, int32_t width, float scale, float* out)
{
    for (int32_t x = 0; x < width; ++x) {
        float sum = 0;
        for (int dy = 0; dy < Down; ++dy)
            for (int dx = 0; dx < Across; ++dx)
                sum += in[dy * stride + x * Across + dx];
        out[x] = sum * scale;
    }
}

}  // namespace

std::vector<TFloatPlane> ComponentPlanes(const TPerceptualPixels& pixels, int across, int down,
                                         bool grayscale, int threads)
{
    const int32_t width = RoundUp(pixels.Width, 8 * across);
    const int32_t height = RoundUp(pixels.Height, 8 * down);
    const int count = grayscale ? 1 : 3;
    std::vector<TFloatPlane> planes(static_cast<size_t>(count));
    for (size_t c = 0; c < planes.size(); ++c) {
        TFloatPlane& p = planes[c];
        p.Width = c == 0 ? width : width / across;
        p.Height = c == 0 ? height : height / down;
        p.Data = AllocateFloats(size_t(p.Width) * size_t(p.Height));
    }
    // One job per row of MCUs: its down x 8 rows of pixels, the last column and row repeated
    // past the picture's edge (as the codec pads), the colour averaged over each across x down
    // group straight from the full-resolution rows of the job's own buffer.
    const int32_t mcuRows = height / (8 * down);
    const int32_t bandRows = 8 * down;
    const float scale = 1.0f / float(across * down);
    ParallelFor(threads, size_t(mcuRows), nullptr, [&](size_t job) {
        std::vector<float> colour(count == 3 ? size_t(2) * size_t(bandRows) * size_t(width) : 0);
        for (int32_t j = 0; j < bandRows; ++j) {
            const int32_t y = int32_t(job) * bandRows + j;
            const uint8_t* src =
                pixels.Data + std::ptrdiff_t(std::min(y, pixels.Height - 1)) * pixels.Stride;
            float* yRow = planes[0].Row(y);
            float* cbRow = count == 3 ? colour.data() + size_t(j) * size_t(width) : nullptr;
            float* crRow =
                count == 3 ? colour.data() + size_t(bandRows + j) * size_t(width) : nullptr;
            if (pixels.Channels == 1)
                ConvertRow<1>(src, pixels.Width, yRow, cbRow, crRow);
            else
                ConvertRow<3>(src, pixels.Width, yRow, cbRow, crRow);
            std::fill(yRow + pixels.Width, yRow + width, yRow[pixels.Width - 1]);
            if (cbRow) {
                std::fill(cbRow + pixels.Width, cbRow + width, cbRow[pixels.Width - 1]);
                std::fill(crRow + pixels.Width, crRow + width, crRow[pixels.Width - 1]);
            }
        }
        if (count == 1)
            return;
        for (int c = 1; c < 3; ++c) {
            const float* band = colour.data() + size_t(c - 1) * size_t(bandRows) * size_t(width);
            TFloatPlane& small = planes[size_t(c)];
            for (int32_t j = 0; j < 8; ++j) {
                float* out = small.Row(int32_t(job) * 8 + j);
                if (across == 1 && down == 1) {
                    std::copy_n(band + size_t(j) * size_t(width), width, out);
                    continue;
                }
                const float* in = band + size_t(j * down) * size_t(width);
                if (across == 2 && down == 2)
                    Downsample<2, 2>(in, width, small.Width, scale, out);
                else if (across == 2)
                    Downsample<2, 1>(in, width, small.Width, scale, out);
                else
                    Downsample<1, 2>(in, width, small.Width, scale, out);
            }
        }
    });
    return planes;
}
