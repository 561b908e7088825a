// The masking field: texture and contrast around a block hide its error, a flat area shows it.
#include "jpeg/perceptual/internal.h"

#include <cmath>

std::vector<float> MaskingField(const TFloatPlane& plane, int32_t widthInBlocks,
                                int32_t heightInBlocks)
{
    std::vector<float> activity(size_t(widthInBlocks) * size_t(heightInBlocks));
    for (int32_t by = 0; by < heightInBlocks; ++by)
        for (int32_t bx = 0; bx < widthInBlocks; ++bx) {
            float sum = 0;
            for (int32_t y = by * 8; y < by * 8 + 8; ++y) {
                const float* up = plane.Row(std::max(y - 1, 0));
                const float* row = plane.Row(y);
                const float* down = plane.Row(std::min(y + 1, plane.Height - 1));
                for (int32_t x = bx * 8; x < bx * 8 + 8; ++x) {
                    const float left = row[std::max(x - 1, 0)];
                    const float right = row[std::min(x + 1, plane.Width - 1)];
                    sum += std::fabs(4 * row[x] - left - right - up[x] - down[x]);
                }
            }
            activity[size_t(by) * size_t(widthInBlocks) + size_t(bx)] = sum / (64 * 4);
        }
    std::vector<float> field(activity.size());
    for (int32_t by = 0; by < heightInBlocks; ++by)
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
            field[size_t(by) * size_t(widthInBlocks) + size_t(bx)] = 0.5f * (lowest + mean);
        }
    return field;
}
