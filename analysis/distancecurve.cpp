// The distance curve: butteraugli's 3-norm against quality, measured on full-resolution tiles
// sampled across the picture (a downscaled copy would be 14 to 48 % off).
//
// Each tile is cut out with 64 pixels of context around its 256 x 256 core, at a position on the
// codec's 16-pixel block grid, and compressed and decoded on its own. Blocks are coded
// independently, so the core decodes as it does in the whole picture (the context absorbs the
// decoder's smoothing across block edges and butteraugli's reach); the 3-norm is taken over all
// cores' pixels together. Without butteraugli the tiles give their SSIM instead.
#include "analysis/butteraugli.h"
#include "analysis/compression.h"
#include "analysis/jobs.h"
#include "analysis/similarity.h"
#include "jpeg/jpeg.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

constexpr int32_t CoreSize = 256;
constexpr int32_t BlockGrid = 16;
// Eight tiles: a quality's tiles then fill half of 16 threads, so the first nine qualities take
// five rounds of the threads and each refinement of two qualities one. Twelve tiles took eleven
// rounds where eight take seven, and sampled the 3-norm no better: on a 12-megapixel photo the
// estimates from 8, 12 and 16 tiles differed from the whole picture's 3-norm by up to 4, 1 and
// 5 % at quality 55, and by under 3 % at 75 and 88.
constexpr int MaxTiles = 8;
const std::vector<int> FirstQualities = {20, 40, 55, 65, 75, 82, 88, 93, 97};
constexpr int RefineRounds = 2;  // two more qualities each: at most 13 in all

struct TTile {
    int32_t x0, y0, w, h;        // the cut-out, context included
    int32_t cx, cy, cw, ch;      // the core inside it, in the cut-out's coordinates
    std::unique_ptr<TBitmap> bitmap;
    TPlane sourceRgb;            // what the distance compares against (grey as R = G = B)
    TPlane sourceLuma;
};

// Start positions of `count` cores of `size` spread evenly over `extent`, on the block grid.
std::vector<int32_t> Spread(int32_t extent, int32_t size, int count)
{
    std::vector<int32_t> at;
    for (int i = 0; i < count; ++i) {
        const int32_t free = std::max(0, extent - size);
        const int32_t p = count == 1 ? free / 2 : int32_t(int64_t(free) * i / (count - 1));
        at.push_back(p / BlockGrid * BlockGrid);
    }
    at.erase(std::unique(at.begin(), at.end()), at.end());
    return at;
}

std::vector<TTile> SampleTiles(const TBitmap& source24, bool grayscale, const TCancelFlag& cancel)
{
    const QImage& image = source24.Image();
    const int32_t width = image.width(), height = image.height();
    // A grid as close to the picture's shape as MaxTiles allows; small pictures get fewer tiles.
    const int32_t fitX = std::max(1, width / CoreSize), fitY = std::max(1, height / CoreSize);
    int columns = 1, rows = 1;
    while (columns * rows < MaxTiles) {
        const bool wider = double(width) / columns >= double(height) / rows;
        if (wider && columns < fitX && (columns + 1) * rows <= MaxTiles)
            ++columns;
        else if (rows < fitY && columns * (rows + 1) <= MaxTiles)
            ++rows;
        else if (columns < fitX && (columns + 1) * rows <= MaxTiles)
            ++columns;
        else
            break;
    }
    std::vector<TTile> tiles;
    for (int32_t y : Spread(height, CoreSize, rows)) {
        for (int32_t x : Spread(width, CoreSize, columns)) {
            TTile t;
            const int32_t cw = std::min(CoreSize, width - x), ch = std::min(CoreSize, height - y);
            t.x0 = std::max(0, (x - ButteraugliContext) / BlockGrid * BlockGrid);
            t.y0 = std::max(0, (y - ButteraugliContext) / BlockGrid * BlockGrid);
            t.w = std::min(width, x + cw + ButteraugliContext) - t.x0;
            t.h = std::min(height, y + ch + ButteraugliContext) - t.y0;
            t.cx = x - t.x0;
            t.cy = y - t.y0;
            t.cw = cw;
            t.ch = ch;
            t.bitmap = std::make_unique<TBitmap>();
            t.bitmap->SetImage(image.copy(t.x0, t.y0, t.w, t.h));
            TPlane rgb = RgbPlaneOf(*t.bitmap, cancel);
            t.sourceLuma = LumaPlaneOf(rgb, cancel);
            t.sourceRgb = grayscale ? RgbFromLuma(t.sourceLuma, cancel) : std::move(rgb);
            tiles.push_back(std::move(t));
        }
    }
    return tiles;
}

// What one tile measures at one quality: its core's distance sums, or its SSIM.
struct TTileResult {
    TDistanceSums sums;
    double ssim = 0;
};

TTileResult MeasureTile(const TTile& tile, const TAnalysisOptions& options, int quality,
                        const TCancelFlag& cancel)
{
    auto image = CompressedAt(*tile.bitmap, options, quality, cancel);
    const std::unique_ptr<TBitmap> decoded = DecodedOf(*image, cancel);
    TPlane rgb = RgbPlaneOf(*decoded, cancel);
    TTileResult r;
    if (!ButteraugliAvailable()) {
        r.ssim = Ssim(tile.sourceLuma, LumaPlaneOf(rgb, cancel), cancel);
        return r;
    }
    if (options.Grayscale)
        rgb = RgbFromLuma(LumaPlaneOf(rgb, cancel), cancel);
    const std::vector<float> map = ButteraugliMapOf(tile.sourceRgb, rgb, cancel);
    for (int32_t y = tile.cy; y < tile.cy + tile.ch; ++y)
        for (int32_t x = tile.cx; x < tile.cx + tile.cw; ++x)
            r.sums.AddValue(map[size_t(y) * size_t(tile.w) + size_t(x)]);
    return r;
}

}  // namespace

std::vector<TDistancePoint> ComputeDistanceCurve(const TBitmap& source,
                                                 const TAnalysisOptions& options, double target,
                                                 const TCancelFlag& cancel,
                                                 const TAnalysisProgress& progress)
{
    CheckAnalysisSource(source);
    const bool ssim = SuggestionMetric() == TMetric::Ssim;
    target = SuggestionTarget(target);
    const std::unique_ptr<TBitmap> source24 = Source24(source);
    const std::vector<TTile> tiles = SampleTiles(*source24, options.Grayscale, cancel);
    // Butteraugli measures nothing on pictures below 8 x 8 pixels.
    if (!ssim && (tiles.front().w < 8 || tiles.front().h < 8))
        return {};

    std::map<int, double> measured;
    const auto meets = [&](double v) { return ssim ? v >= target : v <= target; };
    const int expected = int(FirstQualities.size()) + 2 * RefineRounds;
    auto measure = [&](const std::vector<int>& qualities) {
        std::vector<TTileResult> results(qualities.size() * tiles.size());
        const double from = double(measured.size()) / expected;
        const double to = double(measured.size() + qualities.size()) / expected;
        RunJobs(results.size(), [&](size_t i) {
            results[i] = MeasureTile(tiles[i % tiles.size()], options, qualities[i / tiles.size()], cancel);
        }, cancel, progress, from, std::min(1.0, to));
        for (size_t k = 0; k < qualities.size(); ++k) {
            TDistanceSums sums;
            double ssimSum = 0;
            for (size_t t = 0; t < tiles.size(); ++t) {
                sums.Add(results[k * tiles.size() + t].sums);
                ssimSum += results[k * tiles.size() + t].ssim;
            }
            measured[qualities[k]] = ssim ? ssimSum / double(tiles.size()) : sums.Norm3();
        }
    };

    measure(FirstQualities);
    for (int round = 0; round < RefineRounds; ++round) {
        // The bracket: the highest quality measured that misses the target and the lowest
        // above it that meets it (0 and 101 stand for the ends of the range).
        int hit = 101;
        for (const auto& [q, v] : measured)
            if (meets(v)) {
                hit = q;
                break;
            }
        int miss = 0;
        for (const auto& [q, v] : measured)
            if (q < hit)
                miss = q;
        const int low = miss + 1, high = hit == 101 ? 100 : hit - 1;  // unmeasured in between
        std::vector<int> next;
        if (high >= low) {
            const int span = high - low + 1;
            for (int q : {low + span / 3, low + 2 * span / 3})
                if (!measured.count(q) && std::find(next.begin(), next.end(), q) == next.end())
                    next.push_back(q);
            if (span <= 2)
                next = span == 1 ? std::vector<int>{low} : std::vector<int>{low, high};
        }
        if (next.empty())
            break;
        measure(next);
    }
    if (progress)
        progress(1.0);
    std::vector<TDistancePoint> curve;
    for (const auto& [q, v] : measured)
        curve.push_back({q, v});
    return curve;
}

std::vector<TDistancePoint> ComputeDistancesAt(const TBitmap& source,
                                               const TAnalysisOptions& options,
                                               const std::vector<int>& qualities,
                                               const TCancelFlag& cancel,
                                               const TAnalysisProgress& progress)
{
    CheckAnalysisSource(source);
    const bool ssim = !ButteraugliAvailable();
    const std::unique_ptr<TBitmap> source24 = Source24(source);
    const std::vector<TTile> tiles = SampleTiles(*source24, options.Grayscale, cancel);
    if (!ssim && (tiles.front().w < 8 || tiles.front().h < 8))
        return {};
    std::vector<TTileResult> results(qualities.size() * tiles.size());
    RunJobs(results.size(), [&](size_t i) {
        const int quality = qualities[i / tiles.size()];
        results[i] = MeasureTile(tiles[i % tiles.size()], options, quality, cancel);
    }, cancel, progress);
    std::vector<TDistancePoint> points;
    for (size_t k = 0; k < qualities.size(); ++k) {
        TDistanceSums sums;
        double ssimSum = 0;
        for (size_t t = 0; t < tiles.size(); ++t) {
            sums.Add(results[k * tiles.size() + t].sums);
            ssimSum += results[k * tiles.size() + t].ssim;
        }
        points.push_back({qualities[k], ssim ? ssimSum / double(tiles.size()) : sums.Norm3()});
    }
    return points;
}
