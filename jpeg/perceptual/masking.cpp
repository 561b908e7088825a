// The masking field: texture and contrast around a block hide its error, a flat area shows it.
#include "jpeg/perceptual/internal.h"

#include <algorithm>
#include <cmath>

// Turns a plane of samples into one number per 8 x 8 block for how well error hides there.
// MaskingField first measures each block's own activity, then blends it with the activity of the
// blocks around it. EdgeAwareMasking takes such a field by value and caps it by the lowest value
// in a wider window. Both work a row of blocks per job, and each pass starts only after the one
// before has joined its threads, since it reads neighbouring rows. The plane must hold at least 8
// samples across and down per block.
std::vector<float> MaskingField(const TFloatPlane& plane, int32_t widthInBlocks,
                                int32_t heightInBlocks, int threads)
{
    std::vector<float> activity(size_t(widthInBlocks) * size_t(heightInBlocks));
    const int32_t width = plane.Width;
    ParallelFor(threads, size_t(heightInBlocks), nullptr, [&](size_t job) {
        const auto by = int32_t(job);
        // The high-pass magnitude of every sample of the band's eight rows, the edges repeated;
        // the interior in one plain loop the compiler runs on vectors.
        std::vector<float> high(size_t(8) * size_t(width));
        for (int32_t j = 0; j < 8; ++j) {
            const int32_t y = by * 8 + j;
            // Rows above and below may belong to the neighbouring bands; the plane is only read,
            // so bands need no order among themselves.
            const float* up = plane.Row(std::max(y - 1, 0));
            const float* row = plane.Row(y);
            const float* down = plane.Row(std::min(y + 1, plane.Height - 1));
            float* out = high.data() + size_t(j) * size_t(width);
            const auto at = [&](int32_t x) {
                const float left = row[std::max(x - 1, 0)];
                const float right = row[std::min(x + 1, width - 1)];
                return std::fabs(4 * row[x] - left - right - up[x] - down[x]);
            };
            out[0] = at(0);
            for (int32_t x = 1; x < width - 1; ++x)
                out[x] = std::fabs(4 * row[x] - row[x - 1] - row[x + 1] - up[x] - down[x]);
            // With a width of 1, at(0) has already written the only sample.
            if (width > 1)
                out[width - 1] = at(width - 1);
        }
        for (int32_t bx = 0; bx < widthInBlocks; ++bx) {
            float sum = 0;
            for (int32_t j = 0; j < 8; ++j) {
                const float* in = high.data() + size_t(j) * size_t(width) + size_t(bx) * 8;
                for (int32_t x = 0; x < 8; ++x)
                    sum += in[x];
            }
            // Divides by 64 samples and by the centre weight 4. Inside a checkerboard of values
            // differing by 10, every sample gives 40, so the block's activity is 2560 / 256 = 10.
            activity[size_t(by) * size_t(widthInBlocks) + size_t(bx)] = sum / (64 * 4);
        }
    });
    std::vector<float> field(activity.size());
    ParallelFor(threads, size_t(heightInBlocks), nullptr, [&](size_t job) {
        const auto by = int32_t(job);
        for (int32_t bx = 0; bx < widthInBlocks; ++bx) {
            float lowest = activity[size_t(by) * size_t(widthInBlocks) + size_t(bx)];
            float mean = 0;
            int n = 0;
            for (int32_t y = std::max(by - 1, 0); y <= std::min(by + 1, heightInBlocks - 1); ++y)
                for (int32_t x = std::max(bx - 1, 0); x <= std::min(bx + 1, widthInBlocks - 1);
                     ++x) {
                    const float a = activity[size_t(y) * size_t(widthInBlocks) + size_t(x)];
                    lowest = std::min(lowest, a);
                    mean += a;
                    ++n;
                }
            mean /= float(n);
            // Blocks outside the picture are not counted, so n is 4 in a corner of a larger field.
            // A block of activity 9 among eight of 0 has mean 1 and lowest 0, giving 0.5.
            field[size_t(by) * size_t(widthInBlocks) + size_t(bx)] = 0.5f * (lowest + mean);
        }
    });
    return field;
}

std::vector<float> EdgeAwareMasking(std::vector<float> field, int32_t widthInBlocks,
                                    int32_t heightInBlocks, int reach, float ratio, int threads)
{
    if (reach <= 0 || field.empty())
        return field;
    // The lowest within reach as two passes of a running minimum, across then down.
    const auto w = size_t(widthInBlocks);
    // A separate buffer keeps the field's original values readable for the whole across pass.
    std::vector<float> across(field.size());
    ParallelFor(threads, size_t(heightInBlocks), nullptr, [&](size_t y) {
        const float* in = field.data() + y * w;
        for (int32_t x = 0; x < widthInBlocks; ++x) {
            float lowest = in[x];
            for (int32_t i = std::max(x - reach, 0); i <= std::min(x + reach, widthInBlocks - 1);
                 ++i)
                lowest = std::min(lowest, in[i]);
            across[y * w + size_t(x)] = lowest;
        }
    });
    ParallelFor(threads, size_t(heightInBlocks), nullptr, [&](size_t job) {
        const auto y = int32_t(job);
        const int32_t top = std::max(y - reach, 0);
        const int32_t bottom = std::min(y + reach, heightInBlocks - 1);
        for (int32_t x = 0; x < widthInBlocks; ++x) {
            float lowest = across[job * w + size_t(x)];
            for (int32_t j = top; j <= bottom; ++j)
                lowest = std::min(lowest, across[size_t(j) * w + size_t(x)]);
            float& value = field[job * w + size_t(x)];
            // Overwriting in place is possible because the minima come from across, not from
            // field. With ratio 2 and a lowest of 0.5, a value of 6 becomes 1, while 0.8 stays.
            value = std::min(value, ratio * lowest);
        }
    });
    return field;
}
