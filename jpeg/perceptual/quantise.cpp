// Quantisation decided per block. Each coefficient's candidates are its nearest value and the
// one next to it towards zero (and zero); a dynamic programme along the block's zigzag order picks
// the values whose error plus lambda times their bits is least, the bits counted as the codec
// will spend them (run and size symbols, the zero-run and end-of-block codes, the extra bits),
// priced from the picture's own symbol statistics. Lambda comes from the masking field: a busy
// block pays much distortion for a bit saved, a flat one little, so flat areas keep what the
// tables give them while texture loses what no one sees.
#include "jpeg/perceptual/internal.h"

#include <cmath>
#include <limits>
#include <memory>

TPerceptualTuning& PerceptualTuning()
{
    static TPerceptualTuning tuning;
    return tuning;
}

namespace {

using TCounts = std::array<uint32_t, 256>;  // AC symbols: run << 4 | size; 0x00 end, 0xF0 zeros

// Nearest integer, halves away from zero, as the codec rounds its quotients.
inline int RoundToInt(float v) { return int(v + (v < 0 ? -0.5f : 0.5f)); }

inline int SizeOf(int v)
{
    const auto a = unsigned(std::abs(v));
    return a ? 32 - __builtin_clz(a) : 0;
}

struct TBitCosts {
    std::array<float, 256> Symbol{};
    // WithBits[size][run]: the symbol's bits plus its size's extra bits, for run 0..15.
    std::array<std::array<float, 16>, 11> WithBits{};
};

TBitCosts CostsFrom(const TCounts& counts)
{
    double total = 0;
    for (uint32_t c : counts)
        total += c;
    TBitCosts costs;
    for (size_t s = 0; s < 256; ++s)
        costs.Symbol[s] =
            float(std::clamp(std::log2((total + 1) / (double(counts[s]) + 0.5)), 1.0, 16.0));
    for (size_t size = 1; size < costs.WithBits.size(); ++size)
        for (size_t run = 0; run < 16; ++run)
            costs.WithBits[size][run] = costs.Symbol[run << 4 | size] + float(size);
    return costs;
}

// One block: x its coefficients over their steps in zigzag order, out the values in natural
// order.
// Returns the zigzag positions of the non-zero values as bits.
uint64_t DecideBlock(const float* x, float lambda, const TBitCosts& costs, int16_t* out)
{
    out[0] = int16_t(std::clamp(RoundToInt(x[0]), -2047, 2047));
    float zeroed[64];  // zeroed[i]: error of positions 1..i all zero
    zeroed[0] = 0;
    for (int i = 1; i < 64; ++i) {
        zeroed[i] = zeroed[i - 1] + x[i] * x[i];
        out[ZigzagToNatural[size_t(i)]] = 0;
    }
    constexpr float infinity = std::numeric_limits<float>::infinity();
    // The positions that may hold a value, 0 (the DC) first, each with the least cost of the
    // positions up to it when it is the last value coded, and the path there: the previous
    // coded position's index in this list and the magnitude coded.
    int ends[64];
    float endBest[64];
    float endZeroed[64];  // zeroed[] at the position
    int from[64];
    int value[64];
    int endCount = 1;
    ends[0] = 0;
    endBest[0] = 0;
    endZeroed[0] = 0;
    const float zrl = lambda * costs.Symbol[0xF0];
    // Per earlier position, for the position at hand: the cost up to it with the zeros between,
    // the sixteen-zero codes the run needs, and the run's place in the symbol table.
    float reach[64];
    float zeros[64];
    int runs[64];
    for (int i = 1; i < 64; ++i) {
        const float a = std::fabs(x[i]);
        const int nearest = std::min(RoundToInt(a), 1023);
        if (nearest == 0)
            continue;
        for (int e = 0; e < endCount; ++e) {
            const int run = i - ends[e] - 1;
            reach[e] = endBest[e] + (zeroed[i - 1] - endZeroed[e]);
            zeros[e] = float(run >> 4) * zrl;
            runs[e] = run & 15;
        }
        // The same sums in the same order as cost = reach + error + zeros + lambda * bits, the
        // candidates taken nearest value first, earlier position first, the first least kept.
        float least = infinity;
        int leastFrom = 0, leastValue = 0;
        for (int v = nearest; v >= std::max(nearest - 1, 1); --v) {
            const int size = SizeOf(v);
            const float error = (a - float(v)) * (a - float(v));
            const float* bits = costs.WithBits[size_t(size)].data();
            for (int e = 0; e < endCount; ++e) {
                const float cost = reach[e] + error + zeros[e] + lambda * bits[runs[e]];
                if (cost < least) {
                    least = cost;
                    leastFrom = e;
                    leastValue = v;
                }
            }
        }
        ends[endCount] = i;
        endBest[endCount] = least;
        endZeroed[endCount] = zeroed[i];
        from[endCount] = leastFrom;
        value[endCount] = leastValue;
        ++endCount;
    }
    float total = infinity;
    int last = 0;
    for (int e = 0; e < endCount; ++e) {
        const int j = ends[e];
        const float cost =
            endBest[e] + (zeroed[63] - zeroed[j]) + (j < 63 ? lambda * costs.Symbol[0x00] : 0.0f);
        if (cost < total) {
            total = cost;
            last = e;
        }
    }
    uint64_t nonzero = 0;
    for (int e = last; e > 0; e = from[e]) {
        const int k = ZigzagToNatural[size_t(ends[e])];
        out[k] = int16_t(x[ends[e]] < 0 ? -value[e] : value[e]);
        nonzero |= uint64_t(1) << ends[e];
    }
    return nonzero;
}

int32_t CeilDiv(int64_t a, int64_t b) { return int32_t((a + b - 1) / b); }

}  // namespace

bool QuantisePerceptually(const TPerceptualPixels& pixels, const TPerceptualSettings& settings,
                          TQuantisedPicture& out, const std::atomic<bool>* cancel)
{
    const TPerceptualTuning& tuning = PerceptualTuning();
    const bool grey = settings.Grayscale;
    const int across = grey ? 1 : std::clamp(settings.LumaAcross, 1, 2);
    const int down = grey ? 1 : std::clamp(settings.LumaDown, 1, 2);
    const int threads = std::max(settings.Threads, 1);
    out = TQuantisedPicture{};
    out.Width = pixels.Width;
    out.Height = pixels.Height;
    if (pixels.Width <= 0 || pixels.Height <= 0)
        return true;

    std::vector<TFloatPlane> planes = ComponentPlanes(pixels, across, down, grey, threads);
    const size_t count = planes.size();
    out.Components.resize(count);
    std::vector<std::vector<float>> fields(count);
    for (size_t c = 0; c < count; ++c) {
        TQuantisedComponent& comp = out.Components[c];
        comp.Across = c == 0 ? across : 1;
        comp.Down = c == 0 ? down : 1;
        comp.TableIndex = c == 0 ? 0 : 1;
        comp.WidthInBlocks = CeilDiv(CeilDiv(int64_t(pixels.Width) * comp.Across, across), 8);
        comp.HeightInBlocks = CeilDiv(CeilDiv(int64_t(pixels.Height) * comp.Down, down), 8);
        // Every block is written by the DCT's job below.
        comp.Values.resize(size_t(comp.WidthInBlocks) * size_t(comp.HeightInBlocks) * 64);
    }
    // The shape from the luma's field; the colour's fields only where its lambda uses them.
    fields[0] = MaskingField(planes[0], out.Components[0].WidthInBlocks,
                             out.Components[0].HeightInBlocks, threads);
    const TTableShape shape = ShapeForPicture(SummariseMasking(fields[0]));
    for (size_t c = 1; c < count; ++c)
        fields[c] = shape.ChromaLambda > 0
                        ? MaskingField(planes[c], out.Components[c].WidthInBlocks,
                                       out.Components[c].HeightInBlocks, threads)
                        : std::vector<float>(out.Components[c].Values.size() / 64, 0.0f);
    // The masking shape's lambda rises only inside texture, not at an edge beside a smooth area
    // (the shape above read the plain field); the codec's shape keeps its light choice as it is.
    if (shape.ChromaLambda > 0)
        for (size_t c = 0; c < count; ++c)
            fields[c] = EdgeAwareMasking(std::move(fields[c]), out.Components[c].WidthInBlocks,
                                         out.Components[c].HeightInBlocks, tuning.EdgeReach,
                                         tuning.EdgeRatio, threads);
    out.TableCount = count == 1 ? 1 : 2;
    out.Tables[0] = ScaledTable(settings.Quality, false, shape);
    out.Tables[1] = ScaledTable(settings.Quality, true, shape);

    // Every component's coefficients over their tables' steps, in zigzag order, kept for the
    // passes below (each pass rounds or decides from these same quotients).
    // Not zeroed: each block is written once by the DCT's job.
    std::vector<TFloats> quotients(count);
    // The rows of blocks of all components as one job list.
    std::vector<std::pair<size_t, int32_t>> rows;
    for (size_t c = 0; c < count; ++c) {
        quotients[c] = AllocateFloats(out.Components[c].Values.size());
        for (int32_t r = 0; r < out.Components[c].HeightInBlocks; ++r)
            rows.emplace_back(c, r);
    }
    const auto quotientsOf = [&](size_t c, int32_t r, int32_t b) {
        return quotients[c].get() +
               (size_t(r) * size_t(out.Components[c].WidthInBlocks) + size_t(b)) * 64;
    };
    // First the plain nearest values, whose symbols price the bits; then the decided values,
    // priced again from their own symbols as many times as the tuning says. Each pass counts
    // the symbols of the rows it makes, for the next pass's prices; the plain values are made
    // with the DCT, from the block's coefficients while they are at hand.
    std::vector<TCounts> rowCounts(rows.size());
    const auto costsOfRows = [&] {
        std::array<TCounts, 2> counts{};
        for (size_t i = 0; i < rows.size(); ++i) {
            TCounts& into = counts[size_t(out.Components[rows[i].first].TableIndex)];
            for (size_t s = 0; s < 256; ++s)
                into[s] += rowCounts[i][s];
        }
        return std::array<TBitCosts, 2>{CostsFrom(counts[0]), CostsFrom(counts[1])};
    };
    std::array<std::array<float, 64>, 2> steps{};
    for (size_t t = 0; t < 2; ++t)
        for (size_t k = 0; k < 64; ++k)
            steps[t][k] = float(out.Tables[t][k]);
    ParallelFor(threads, rows.size(), cancel, [&](size_t i) {
        const auto [c, r] = rows[i];
        TQuantisedComponent& comp = out.Components[c];
        const float* step = steps[size_t(comp.TableIndex)].data();
        rowCounts[i].fill(0);
        float coef[64], quotient[64];
        for (int32_t b = 0; b < comp.WidthInBlocks; ++b) {
            ForwardDCT(planes[c].Row(r * 8) + b * 8, planes[c].Width, coef);
            for (int k = 0; k < 64; ++k)
                quotient[k] = coef[k] / step[k];
            int16_t* block = comp.Block(r, b);
            block[0] = int16_t(std::clamp(RoundToInt(quotient[0]), -2047, 2047));
            for (int k = 1; k < 64; ++k)
                block[k] = int16_t(std::clamp(RoundToInt(quotient[k]), -1023, 1023));
            float* x = quotientsOf(c, r, b);
            for (int j = 0; j < 64; ++j)
                x[j] = quotient[ZigzagToNatural[size_t(j)]];
            CountAcSymbols(block, rowCounts[i].data());
        }
    });
    if (cancel && cancel->load())
        return false;
    planes.clear();

    for (int round = 0; round <= tuning.Refinements; ++round) {
        const std::array<TBitCosts, 2> costs = costsOfRows();
        const bool counted = round < tuning.Refinements;  // the last pass's symbols price nothing
        ParallelFor(threads, rows.size(), cancel, [&](size_t i) {
            const auto [c, r] = rows[i];
            TQuantisedComponent& comp = out.Components[c];
            const float base =
                tuning.Lambda * shape.LumaLambda * (c == 0 ? 1.0f : shape.ChromaLambda);
            if (counted)
                rowCounts[i].fill(0);
            for (int32_t b = 0; b < comp.WidthInBlocks; ++b) {
                const size_t index = size_t(r) * size_t(comp.WidthInBlocks) + size_t(b);
                const float masking = fields[c][index];
                const float ratio = masking / tuning.MaskReference;
                // pow(x, 1) is x exactly: the common case without the call.
                const float scale =
                    std::clamp(tuning.MaskPower == 1.0f ? ratio : std::pow(ratio, tuning.MaskPower),
                               tuning.LambdaLowest, tuning.LambdaHighest);
                int16_t* block = comp.Block(r, b);
                const uint64_t nonzero = DecideBlock(quotientsOf(c, r, b), base * scale,
                                                     costs[size_t(comp.TableIndex)], block);
                if (counted)
                    CountAcRuns(nonzero, block, rowCounts[i].data());
            }
        });
    }
    return !(cancel && cancel->load());
}
