// The quantisation tables: the codec's two example tables (luma and colour) shaped by a small
// family of tilts and colour scales, then scaled by quality exactly as the codec scales its own.
#include "jpeg/perceptual/internal.h"

#include <algorithm>
#include <cmath>

// Turns a quality setting and a picture's masking field into quantisation tables. SummariseMasking
// reduces the field to two order statistics, ShapeForPicture picks one of two shapes from them,
// and ScaledTable applies that shape to a base table. The caller needs the shape first, since its
// lambda factors also steer the per-block decisions.
const std::array<uint8_t, 64> ZigzagToNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

// The example tables every JPEG encoder starts from, natural order.
constexpr std::array<uint16_t, 64> lumaBase = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<uint16_t, 64> chromaBase = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

}  // namespace

std::array<uint16_t, 64> ScaledTable(int quality, bool chroma, const TTableShape& shape)
{
    quality = std::clamp(quality, 1, 100);
    // Quality 50 gives 100, the base unchanged; 75 gives 50; 100 gives 0, which the clamp below
    // turns into steps of 1.
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    const auto& base = chroma ? chromaBase : lumaBase;
    std::array<uint16_t, 64> table{};
    for (int k = 0; k < 64; ++k) {
        const int u = k % 8, v = k / 8;
        // The factor is exp(-tilt) at DC, 1 where u + v is 7, and exp(tilt) at the highest
        // frequency.
        double b = base[size_t(k)] * std::exp(shape.HighFrequencyTilt * (u + v - 7) / 7.0);
        if (chroma)
            b *= shape.ChromaScale;
        // The floor matches integer division: 16 at scale 50 gives 8.5, hence 8.
        const double t = std::floor((b * scale + 50) / 100);
        table[size_t(k)] = uint16_t(std::clamp(t, 1.0, 255.0));
    }
    return table;
}

// Taken by value because nth_element reorders it, while the caller still needs the field in block
// order.
TMaskingSummary SummariseMasking(std::vector<float> field)
{
    if (field.empty())
        return {};
    const auto at = [&](size_t k) {
        std::nth_element(field.begin(), field.begin() + std::ptrdiff_t(k), field.end());
        return field[k];
    };
    TMaskingSummary summary;
    summary.Lowest = at((field.size() - 1) / 10);
    summary.Median = at((field.size() - 1) / 2);
    return summary;
}

TTableShape ShapeForPicture(const TMaskingSummary& masking)
{
    const TPerceptualTuning& tuning = PerceptualTuning();
    // A negative Shape lets the picture decide; zero forces the first shape, a positive value the
    // second.
    const bool photo = tuning.Shape >= 0 ? tuning.Shape == 0
                                         : masking.Lowest >= tuning.GrainLowest &&
                                               masking.Median <= tuning.BusyMedian;
    if (photo)
        return TTableShape{tuning.ChromaScale, tuning.Tilt, 1.0f, tuning.ChromaLambda};
    // Zero ChromaLambda makes QuantisePerceptually skip the colour masking fields and
    // EdgeAwareMasking.
    return TTableShape{1.0f, 0.0f, tuning.PlainLambda, 0.0f};
}
