// The Huffman symbols of the quantised blocks, counted as the codec counts them: for the bit
// prices of the rate-distortion choice, and for the tables of the file itself.
#include "jpeg/perceptual/internal.h"

#include <cstdlib>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// The number of bits of v's magnitude (0 for 0), as the codec sizes a term.
inline int SizeOf(int v)
{
    const auto a = unsigned(std::abs(v));
    return a ? 32 - __builtin_clz(a) : 0;
}

struct TZigzagOfNatural {
    std::array<uint8_t, 64> At{};
    TZigzagOfNatural()
    {
        for (size_t i = 0; i < 64; ++i)
            At[ZigzagToNatural[i]] = uint8_t(i);
    }
};
const TZigzagOfNatural zigzagOf;

// The natural positions of the block's non-zero terms as bits.
inline uint64_t NonzeroInNaturalOrder(const int16_t* block)
{
    uint64_t mask = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    for (int q = 0; q < 4; ++q) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * q));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * q + 8));
        const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        mask |= uint64_t(~unsigned(_mm_movemask_epi8(zeros)) & 0xFFFFu) << (16 * q);
    }
#else
    for (int k = 0; k < 64; ++k)
        mask |= uint64_t(block[k] != 0) << k;
#endif
    return mask;
}

}  // namespace

void CountAcRuns(uint64_t nonzero, const int16_t* block, uint32_t* counts)
{
    nonzero &= ~uint64_t(1);
    int previous = 0;
    while (nonzero) {
        const int i = __builtin_ctzll(nonzero);
        nonzero &= nonzero - 1;
        int run = i - previous - 1;
        counts[0xF0] += uint32_t(run >> 4);
        run &= 15;
        ++counts[size_t(run << 4 | SizeOf(block[ZigzagToNatural[size_t(i)]]))];
        previous = i;
    }
    if (previous < 63)
        ++counts[0x00];
}

void CountAcSymbols(const int16_t* block, uint32_t* counts)
{
    // The zigzag positions of the non-zero AC terms as bits, from their natural ones.
    uint64_t natural = NonzeroInNaturalOrder(block) & ~uint64_t(1);
    uint64_t zigzag = 0;
    while (natural) {
        zigzag |= uint64_t(1) << zigzagOf.At[size_t(__builtin_ctzll(natural))];
        natural &= natural - 1;
    }
    CountAcRuns(zigzag, block, counts);
}

// By hand rather than left to the codec's own statistics pass (its optimised tables): that pass
// is a whole extra run of its entropy coder over every block, on one thread, and it cannot be
// called on its own. The same counts made here, on the encoder's threads, make the same tables
// (the codec's own table maker, jpeg_gen_optimal_table, turns them into codes), so the file is
// the one the codec's optimised coding writes, from one entropy pass instead of two.
TSymbolCounts CountBaselineSymbols(const TQuantisedPicture& picture, int threads)
{
    TSymbolCounts counts;
    const size_t count = picture.Components.size();
    if (count == 0 || picture.Width <= 0 || picture.Height <= 0)
        return counts;
    // The scan's MCUs: one block of the one component of a grey picture; else every
    // component's Across x Down blocks, the luma's factors the largest.
    int maxAcross = 1, maxDown = 1;
    if (count > 1)
        for (const TQuantisedComponent& comp : picture.Components) {
            maxAcross = std::max(maxAcross, comp.Across);
            maxDown = std::max(maxDown, comp.Down);
        }
    const auto across = [&](const TQuantisedComponent& comp) {
        return count > 1 ? comp.Across : 1;
    };
    const auto down = [&](const TQuantisedComponent& comp) { return count > 1 ? comp.Down : 1; };
    const int32_t mcuColumns =
        count > 1 ? int32_t((int64_t(picture.Width) + 8 * maxAcross - 1) / (8 * maxAcross))
                  : picture.Components[0].WidthInBlocks;
    const int32_t mcuRows =
        count > 1 ? int32_t((int64_t(picture.Height) + 8 * maxDown - 1) / (8 * maxDown))
                  : picture.Components[0].HeightInBlocks;
    const auto real = [](const TQuantisedComponent& comp, int32_t row, int32_t column) {
        return row < comp.HeightInBlocks && column < comp.WidthInBlocks;
    };
    struct TRowCounts {
        std::array<std::array<uint32_t, 17>, 2> Dc{};
        std::array<std::array<uint32_t, 256>, 2> Ac{};
    };
    std::vector<TRowCounts> rows(static_cast<size_t>(mcuRows));
    ParallelFor(threads, size_t(mcuRows), nullptr, [&](size_t job) {
        const auto mr = int32_t(job);
        TRowCounts& into = rows[job];
        for (size_t c = 0; c < count; ++c) {
            const TQuantisedComponent& comp = picture.Components[c];
            const int h = across(comp), v = down(comp);
            const auto table = size_t(comp.TableIndex);
            // The DC before this row's first: the last real block of the MCU row above, in the
            // scan's order (a filling block repeats the DC before it).
            int last = 0;
            if (mr > 0)
                for (int y = 0; y < v; ++y)
                    for (int x = 0; x < h; ++x) {
                        const int32_t row = (mr - 1) * v + y, column = (mcuColumns - 1) * h + x;
                        if (real(comp, row, column))
                            last = comp.Block(row, column)[0];
                    }
            for (int32_t mc = 0; mc < mcuColumns; ++mc)
                for (int y = 0; y < v; ++y)
                    for (int x = 0; x < h; ++x) {
                        const int32_t row = mr * v + y, column = mc * h + x;
                        if (!real(comp, row, column)) {
                            ++into.Dc[table][0];
                            ++into.Ac[table][0x00];
                            continue;
                        }
                        const int16_t* block = comp.Block(row, column);
                        const auto a = unsigned(std::abs(block[0] - last));
                        ++into.Dc[table][a ? 32 - __builtin_clz(a) : 0];
                        last = block[0];
                        CountAcSymbols(block, into.Ac[table].data());
                    }
        }
    });
    // Components are coded MCU by MCU, interleaved; the counts do not depend on that order, only
    // each component's DC chain does, which the loop above follows within its own blocks.
    for (const TRowCounts& r : rows)
        for (size_t t = 0; t < 2; ++t) {
            for (size_t s = 0; s < 17; ++s)
                counts.Dc[t][s] += r.Dc[t][s];
            for (size_t s = 0; s < 256; ++s)
                counts.Ac[t][s] += r.Ac[t][s];
        }
    return counts;
}
