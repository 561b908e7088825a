// The steps of the perceptual encoder, each in its own file. Internal to jpeg/perceptual/.
#pragma once

#include "jpeg/perceptual/perceptual.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

// Room for `count` floats, not zeroed, from AllocateLarge (perceptual.h).
struct TFreeFloats {
    void operator()(float* p) const;
};
using TFloats = std::unique_ptr<float[], TFreeFloats>;
TFloats AllocateFloats(size_t count);

// A component's samples level-shifted to -128..127 as floats, padded by repeating the last column
// and row to whole blocks of every MCU, as the codec pads its input.
struct TFloatPlane {
    int32_t Width = 0;
    int32_t Height = 0;
    // Not zeroed when made: every sample is written once, by the thread that makes its row, so
    // the memory is first touched there rather than all on one thread.
    TFloats Data;
    float* Row(int32_t y) { return Data.get() + size_t(y) * size_t(Width); }
    const float* Row(int32_t y) const { return Data.get() + size_t(y) * size_t(Width); }
};

// planes.cpp: Y, Cb, Cr (or Y alone) with the colour components averaged over each
// across x down group of pixels, from the codec's own colour formulas in floating point.
// Rows are made on `threads` threads.
std::vector<TFloatPlane> ComponentPlanes(const TPerceptualPixels& pixels, int across, int down,
                                         bool grayscale, int threads = 1);

// dct.cpp: the forward DCT of the 8 x 8 block at the top left of `in` (rows Stride floats apart),
// out in natural order, with the codec's scaling (the DC term is 8 times the block's mean).
void ForwardDCT(const float* in, std::ptrdiff_t stride, float* out);

// tables.cpp: the zigzag order the codec writes a block in, and the quantisation tables.
extern const std::array<uint8_t, 64> ZigzagToNatural;
// One member of the small family of table shapes, with the strength of the rate-distortion
// choice that goes with it (a table shaped for masking is worth only as much as the choice that
// spends what the masking hides).
struct TTableShape {
    float ChromaScale = 1.0f;        // the colour table against its base at the same quality
    float HighFrequencyTilt = 0.0f;  // > 0: the high frequencies of both tables coarser
    float LumaLambda = 1.0f;         // the luma's lambda, as a multiple of the tuned Lambda
    float ChromaLambda = 1.0f;       // the colour components' lambda against the luma's
};
std::array<uint16_t, 64> ScaledTable(int quality, bool chroma, const TTableShape& shape);
// What the shape is chosen from: the luma's masking field at its 10th percentile and its median.
struct TMaskingSummary {
    float Lowest = 0;  // 10th percentile
    float Median = 0;
};
TMaskingSummary SummariseMasking(std::vector<float> field);
// The shape for this picture. A photo's blocks all carry some grain and moderate texture, and
// there the masking shape wins; a picture with blocks of no grain at all (rendered: flat colour,
// smooth gradients, saturated edges) or texture everywhere gets the codec's own table shape and a
// light rate-distortion choice on the luma alone, which keeps its file under the codec's.
TTableShape ShapeForPicture(const TMaskingSummary& masking);

// symbols.cpp: one block's AC symbols (block in natural order) added to counts, indexed by
// run << 4 | size (0x00 the end of block, 0xF0 sixteen zeros), as the codec's statistics count
// them.
void CountAcSymbols(const int16_t* block, uint32_t* counts);
// The same, the block's non-zero AC terms given as bits of their zigzag positions (bit 0, the
// DC, is ignored).
void CountAcRuns(uint64_t nonzero, const int16_t* block, uint32_t* counts);

// masking.cpp: how much each block's surroundings hide error: the mean high-pass magnitude of
// the block's samples, held down by its flattest neighbour (ringing from a busy block shows on
// the flat one beside it). One value per block, row by row.
std::vector<float> MaskingField(const TFloatPlane& plane, int32_t widthInBlocks,
                                int32_t heightInBlocks, int threads = 1);
// The field the rate-distortion lambda reads: each block's masking held to at most `ratio`
// times the lowest masking within `reach` blocks of it, so that a sharp edge beside a smooth
// area, busy by its high-pass magnitude, masks no more than the smooth area its error shows on;
// only a block inside texture all round keeps its own. reach 0 gives the field unchanged.
std::vector<float> EdgeAwareMasking(std::vector<float> field, int32_t widthInBlocks,
                                    int32_t heightInBlocks, int reach, float ratio,
                                    int threads = 1);

// Runs job(i) for i in [0, count) on `threads` threads (1: on the caller's), i taken in order
// from a shared counter; job must write only its own i's results. Stops taking work once cancel
// is set. Written here rather than borrowed from the analysis's job pool because this module sits
// below it (the codec's picture class calls it) and needs nothing more than this.
template <class Job>
void ParallelFor(int threads, size_t count, const std::atomic<bool>* cancel, Job&& job)
{
    std::atomic<size_t> next{0};
    auto run = [&] {
        for (size_t i = next++; i < count; i = next++) {
            if (cancel && cancel->load(std::memory_order_relaxed))
                return;
            job(i);
        }
    };
    const int extra = std::clamp(threads, 1, 64) - 1;
    std::vector<std::thread> pool;
    pool.reserve(size_t(extra));
    for (int t = 0; t < extra; ++t)
        pool.emplace_back(run);
    run();
    for (std::thread& t : pool)
        t.join();
}

// The encoder's tuned constants in one place (the benchmark's tuning runs change them here).
struct TPerceptualTuning {
    float Lambda = 0.6f;         // distortion (in squared quantisation steps) one bit is worth
    float ChromaLambda = 1.0f;   // the colour components' lambda against the luma's
    float MaskReference = 8.0f;  // the masking at which a block gets Lambda itself
    float MaskPower = 1.0f;      // how fast lambda grows with the masking
    float LambdaLowest = 0.1f;   // lambda's range, as multiples of Lambda
    float LambdaHighest = 4.0f;
    int Refinements = 1;  // extra rounds of bit costs measured on the decided values
    float Tilt = 0.0f;    // the masking shape's tables (TTableShape)
    float ChromaScale = 0.7f;
    // The codec's shape: its luma lambda as a multiple of Lambda (its colour has none).
    float PlainLambda = 1.0f / 6.0f;
    // The masking shape is taken when the luma's 10th percentile of masking is at least
    // GrainLowest and its median at most BusyMedian; Shape >= 0 forces one (0 masking, 1 codec's).
    float GrainLowest = 0.01f;
    float BusyMedian = 1.7f;
    int Shape = -1;
    // The masking shape's lambda near edges (EdgeAwareMasking; reach 0: the plain field). The
    // shape is chosen from the plain field.
    int EdgeReach = 8;
    float EdgeRatio = 2.0f;
};
TPerceptualTuning& PerceptualTuning();
