// The distance curve: butteraugli's 3-norm against quality, estimated from full-resolution tiles
// of the picture (a downscaled copy would be 14 to 48 % off).
//
// Which tiles. The picture is cut into a grid of 256 x 256 cells that covers all of it. A probe
// compression at quality 75, decoded as the measures decode, ranks the cells by how much it
// damages each: the error of its brightness over the contrast of its brightness (error in a flat
// sky shows, the same error in foliage hides), plus the error of its colour, which brightness
// hides little of. The ranking is cut into strata, the most damaged cell alone and the
// rest in strata that each hold an equal share of half the cells and half the probe's damage,
// so the damaged part of a picture gets more of the tiles than its area. Each stratum is measured
// on its cell closest to the stratum's mean damage, and counts with the pixels of the whole
// stratum. Tiles spread over a fixed grid missed what lay between its rows: on a photo whose
// detail sits in the middle the estimate was 0.6 to 0.74 of the whole picture's 3-norm.
//
// Each tile is cut out with 64 pixels of context around its core, at a position on the
// codec's 16-pixel block grid, and compressed and decoded on its own. Blocks are coded
// independently, so the core decodes as it does in the whole picture (the context absorbs the
// decoder's smoothing across block edges and butteraugli's reach); the 3-norm is taken over the
// weighted sums of the cores' pixels. Without butteraugli the tiles give their SSIM instead,
// weighted the same way.
#include "analysis/distancecurve.h"

#include "analysis/butteraugli.h"
#include "analysis/budget.h"
#include "analysis/compression.h"
#include "analysis/jobs.h"
#include "analysis/similarity.h"
#include "jpeg/jpeg.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace {

constexpr int32_t CoreSize = 256;
constexpr int32_t BlockGrid = 16;
// Eight tiles: a quality's tiles then fill half of 16 threads, so the first nine qualities take
// five rounds of the threads and each refinement of two qualities one.
constexpr int MaxTiles = 8;
constexpr int ProbeQuality = 75;
const std::vector<int> FirstQualities = {20, 40, 55, 65, 75, 82, 88, 93, 97};
constexpr int RefineRounds = 2;  // two more qualities each: at most 13 in all

struct TTile {
    int32_t x0, y0, w, h;    // the cut-out, context included
    int32_t cx, cy, cw, ch;  // the core inside it, in the cut-out's coordinates
    double weight;           // pixels of the picture this core stands for, over its own
    std::unique_ptr<TBitmap> bitmap;
    TPlane sourceRgb;  // what the distance compares against (grey as R = G = B)
    TPlane sourceLuma;
};

struct TCell {
    int32_t x, y, w, h;
    double damage = 0;  // the probe's squared error over the cell's contrast
};

// The grid's cells, each with the probe's damage. The probe is compressed and decoded as the
// measures do it. Its damage to a 16 x 16 block is the squared error of the block's luma over the
// luma's variance in the block, with a floor of 25 (a grey level of 5) so that flat blocks do not
// divide by nothing, plus the squared error of its chroma (Cb and Cr, as the codec makes them)
// over that floor alone. Masking is by the brightness's contrast: a flat saturated colour has
// none, and the damage chroma subsampling does at its edges is the largest butteraugli finds on
// such a picture. (A variance taken over red, green and blue together counted the difference
// between a saturated colour's channels as contrast, and the estimate missed a quarter of the
// whole picture's 3-norm on photos with saturated discs.)
std::vector<TCell> RankedCells(const TBitmap& source24, const TAnalysisOptions& options,
                               const TCancelFlag& cancel)
{
    const QImage& image = source24.Image();
    const int32_t width = image.width(), height = image.height();
    const int32_t columns = (width + CoreSize - 1) / CoreSize,
                  rows = (height + CoreSize - 1) / CoreSize;
    std::vector<TCell> cells;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c)
            cells.push_back({c * CoreSize, r * CoreSize, std::min(CoreSize, width - c * CoreSize),
                             std::min(CoreSize, height - r * CoreSize)});
    if (int(cells.size()) <= MaxTiles)
        return cells;  // every cell is measured: no ranking needed

    std::unique_ptr<TBitmap> decoded;
    {
        const std::unique_ptr<TJPEGImage> probe =
            CompressedAt(source24, options, ProbeQuality, cancel);
        decoded = DecodeForMeasuring(*probe, &cancel.Flag());
    }
    const QImage& out = decoded->Image();
    // Where red and blue sit in a pixel of either picture (both are 24-bit).
    const auto redAt = [](const QImage& i) { return i.format() == QImage::Format_BGR888 ? 2 : 0; };
    const int sourceRed = redAt(image), probeRed = redAt(out);
    struct TYcc {
        double y, cb, cr;
    };
    const auto ycc = [](const uint8_t* p, int red) {
        const double r = p[red], g = p[1], b = p[2 - red];
        return TYcc{0.299 * r + 0.587 * g + 0.114 * b, -0.168736 * r - 0.331264 * g + 0.5 * b,
                    0.5 * r - 0.418688 * g - 0.081312 * b};
    };
    // One job per row of cells. Each cell's damage is the root mean square over its 16 x 16
    // blocks of the block's damage: masking is local, and a flat block beside fine detail shows
    // the ringing that the detail beside it hides.
    RunJobs(
        size_t(rows),
        [&](size_t r) {
            for (int32_t c = 0; c < columns; ++c) {
                TCell& cell = cells[r * size_t(columns) + size_t(c)];
                double total = 0;
                int blocks = 0;
                for (int32_t by = cell.y; by < cell.y + cell.h; by += BlockGrid)
                    for (int32_t bx = cell.x; bx < cell.x + cell.w; bx += BlockGrid) {
                        const int32_t bw = std::min(BlockGrid, cell.x + cell.w - bx);
                        const int32_t bh = std::min(BlockGrid, cell.y + cell.h - by);
                        double sum = 0, squares = 0, lumaError = 0, chromaError = 0;
                        for (int32_t y = by; y < by + bh; ++y) {
                            const uint8_t* a = image.constScanLine(y) + size_t(bx) * 3;
                            const uint8_t* b = out.constScanLine(y) + size_t(bx) * 3;
                            for (int32_t i = 0; i < bw; ++i) {
                                const TYcc s = ycc(a + 3 * i, sourceRed);
                                const TYcc d = ycc(b + 3 * i, probeRed);
                                sum += s.y;
                                squares += s.y * s.y;
                                lumaError += (s.y - d.y) * (s.y - d.y);
                                chromaError +=
                                    (s.cb - d.cb) * (s.cb - d.cb) + (s.cr - d.cr) * (s.cr - d.cr);
                            }
                        }
                        const double n = double(bw) * double(bh);
                        const double mean = sum / n;
                        const double variance = std::max(0.0, squares / n - mean * mean);
                        const double damage =
                            lumaError / n / (variance + 25.0) + chromaError / (2 * n) / 25.0;
                        total += damage * damage;
                        ++blocks;
                    }
                cell.damage = std::sqrt(total / blocks);
            }
            ThrowIfCancelled(cancel);
        },
        cancel);
    return cells;
}

// The cells to measure and the pixels each stands for: all of them on a small picture, else one
// per stratum of the damage ranking (see the top of this file).
std::vector<std::pair<TCell, double>> StratifiedCells(std::vector<TCell> cells)
{
    std::vector<std::pair<TCell, double>> chosen;
    const auto pixels = [](const TCell& c) { return double(c.w) * double(c.h); };
    if (int(cells.size()) <= MaxTiles) {
        for (const TCell& c : cells)
            chosen.push_back({c, pixels(c)});
        return chosen;
    }
    std::stable_sort(cells.begin(), cells.end(),
                     [](const TCell& a, const TCell& b) { return a.damage > b.damage; });
    chosen.push_back({cells.front(), pixels(cells.front())});
    const size_t n = cells.size() - 1;
    const double totalDamage = std::accumulate(
        cells.begin() + 1, cells.end(), 0.0, [](double t, const TCell& c) { return t + c.damage; });
    const int strata = MaxTiles - 1;
    size_t begin = 1;
    double share = 0;  // the running share of cells and damage, 0 to 1
    for (int k = 0; k < strata && begin <= n; ++k) {
        // The stratum runs while the running share stays below (k + 1) / strata; each holds a
        // cell at least, and the last takes what is left.
        size_t end = begin;
        const double bound = double(k + 1) / strata;
        while (end <= n) {
            const double next =
                share + 0.5 / double(n) +
                (totalDamage > 0 ? 0.5 * cells[end].damage / totalDamage : 0.5 / double(n));
            if (end > begin && next > bound + 1e-12 && k + 1 < strata)
                break;
            share = next;
            ++end;
        }
        double stratumPixels = 0, stratumDamage = 0;
        for (size_t i = begin; i < end; ++i) {
            stratumPixels += pixels(cells[i]);
            stratumDamage += cells[i].damage;
        }
        const double mean = stratumDamage / double(end - begin);
        size_t pick = begin;
        for (size_t i = begin; i < end; ++i)
            if (std::abs(cells[i].damage - mean) < std::abs(cells[pick].damage - mean) ||
                (std::abs(cells[i].damage - mean) == std::abs(cells[pick].damage - mean) &&
                 pixels(cells[i]) > pixels(cells[pick])))
                pick = i;
        chosen.push_back({cells[pick], stratumPixels});
        begin = end;
    }
    return chosen;
}

std::vector<TTile> SampleTiles(const TBitmap& source24, const TAnalysisOptions& options,
                               const TCancelFlag& cancel)
{
    const QImage& image = source24.Image();
    const int32_t width = image.width(), height = image.height();
    std::vector<TTile> tiles;
    for (const auto& [cell, standsFor] : StratifiedCells(RankedCells(source24, options, cancel))) {
        TTile t;
        const int32_t x = cell.x, y = cell.y, cw = cell.w, ch = cell.h;
        t.x0 = std::max(0, (x - ButteraugliContext) / BlockGrid * BlockGrid);
        t.y0 = std::max(0, (y - ButteraugliContext) / BlockGrid * BlockGrid);
        t.w = std::min(width, x + cw + ButteraugliContext) - t.x0;
        t.h = std::min(height, y + ch + ButteraugliContext) - t.y0;
        t.cx = x - t.x0;
        t.cy = y - t.y0;
        t.cw = cw;
        t.ch = ch;
        t.weight = standsFor / (double(cw) * double(ch));
        t.bitmap = std::make_unique<TBitmap>();
        t.bitmap->SetImage(image.copy(t.x0, t.y0, t.w, t.h));
        TPlane rgb = RgbPlaneOf(*t.bitmap, cancel);
        t.sourceLuma = LumaPlaneOf(rgb, cancel);
        t.sourceRgb = options.Grayscale ? RgbFromLuma(t.sourceLuma, cancel) : std::move(rgb);
        tiles.push_back(std::move(t));
    }
    // The largest cut-outs first, so the job pool balances its rounds.
    std::stable_sort(tiles.begin(), tiles.end(), [](const TTile& a, const TTile& b) {
        return int64_t(a.w) * a.h > int64_t(b.w) * b.h;
    });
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
    std::unique_ptr<TBitmap> decoded;
    {
        const std::unique_ptr<TJPEGImage> image =
            CompressedAt(*tile.bitmap, options, quality, cancel);
        decoded = DecodeForMeasuring(*image, &cancel.Flag());
    }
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
    // The core stands for its whole stratum.
    r.sums.Pixels *= tile.weight;
    r.sums.Cubes *= tile.weight;
    r.sums.Sixths *= tile.weight;
    r.sums.Twelfths *= tile.weight;
    return r;
}

// The point of the k-th quality from its tiles' results (tile t of quality k at k * tiles + t):
// the weighted sums' 3-norm and the largest distance, or the weighted mean SSIM.
TDistancePoint PointOf(const std::vector<TTile>& tiles, const std::vector<TTileResult>& results,
                       size_t k, int quality, bool ssim)
{
    TDistanceSums sums;
    double ssimSum = 0, weights = 0;
    for (size_t t = 0; t < tiles.size(); ++t) {
        sums.Add(results[k * tiles.size() + t].sums);
        const double w = tiles[t].weight * double(tiles[t].cw) * double(tiles[t].ch);
        ssimSum += w * results[k * tiles.size() + t].ssim;
        weights += w;
    }
    return {quality, ssim ? ssimSum / weights : sums.Norm3(), sums.Max};
}

// The target the curve is refined near: the requested one where the curve measures its kind,
// else butteraugli's default 3-norm (or SSIM's default where butteraugli is not available).
TTarget RefinementTarget(const TTarget& requested)
{
    const TTarget usable = UsableTarget(requested);
    if (!ButteraugliAvailable())
        return usable.Kind == TTargetKind::Ssim ? usable
                                                : TTarget{TTargetKind::Ssim, DefaultSsimTarget};
    return usable.NeedsButteraugli() ? usable : TTarget{};
}

}  // namespace

struct TSampledTiles::TImpl {
    TAnalysisOptions options;
    bool ssim = false;
    std::vector<TTile> tiles;
};

TSampledTiles::TSampledTiles(const TBitmap& source24, const TAnalysisOptions& options,
                             const TCancelFlag& cancel)
    : impl_(std::make_unique<TImpl>())
{
    impl_->options = options;
    impl_->ssim = SuggestionMetric() == TMetric::Ssim;
    impl_->tiles = SampleTiles(source24, options, cancel);
}

TSampledTiles::~TSampledTiles() = default;

bool TSampledTiles::Measurable() const
{
    // Butteraugli measures nothing on pictures below 8 x 8 pixels.
    return impl_->ssim || (impl_->tiles.front().w >= 8 && impl_->tiles.front().h >= 8);
}

const TAnalysisOptions& TSampledTiles::Options() const { return impl_->options; }

std::vector<TDistancePoint> TSampledTiles::MeasureAt(const std::vector<int>& qualities,
                                                     const TCancelFlag& cancel,
                                                     const TAnalysisProgress& progress, double from,
                                                     double to) const
{
    const std::vector<TTile>& tiles = impl_->tiles;
    std::vector<TTileResult> results(qualities.size() * tiles.size());
    RunJobs(
        results.size(),
        [&](size_t i) {
            results[i] = MeasureTile(tiles[i % tiles.size()], impl_->options,
                                     qualities[i / tiles.size()], cancel);
        },
        cancel, progress, from, to);
    std::vector<TDistancePoint> points;
    for (size_t k = 0; k < qualities.size(); ++k)
        points.push_back(PointOf(tiles, results, k, qualities[k], impl_->ssim));
    return points;
}

std::vector<TDistancePoint> DistanceCurveOn(const TSampledTiles& tiles, const TTarget& requested,
                                            const TCancelFlag& cancel,
                                            const TAnalysisProgress& progress)
{
    if (!tiles.Measurable())
        return {};
    const TTarget target = RefinementTarget(requested);
    std::map<int, TDistancePoint> measured;
    const auto meets = [&](const TDistancePoint& p) {
        return target.MetBy(EstimateValueOf(target, p));
    };
    const int expected = int(FirstQualities.size()) + 2 * RefineRounds;
    auto measure = [&](const std::vector<int>& qualities) {
        const double from = double(measured.size()) / expected;
        const double to = double(measured.size() + qualities.size()) / expected;
        for (const TDistancePoint& p :
             tiles.MeasureAt(qualities, cancel, progress, from, std::min(1.0, to)))
            measured[p.Quality] = p;
    };

    measure(FirstQualities);
    for (int round = 0; round < RefineRounds; ++round) {
        // The bracket: the highest quality measured that misses the target and the lowest
        // above it that meets it (0 and 101 stand for the ends of the range).
        int hit = 101;
        for (const auto& [q, p] : measured)
            if (meets(p)) {
                hit = q;
                break;
            }
        int miss = 0;
        for (const auto& [q, p] : measured)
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
    for (const auto& [q, p] : measured)
        curve.push_back(p);
    return curve;
}

std::vector<TDistancePoint> ComputeDistanceCurve(const TBitmap& source,
                                                 const TAnalysisOptions& options, double target,
                                                 const TCancelFlag& cancel,
                                                 const TAnalysisProgress& progress)
{
    const double applied = SuggestionTarget(target);
    const TTarget t = ButteraugliAvailable() ? TTarget{TTargetKind::Butteraugli3Norm, applied}
                                             : TTarget{TTargetKind::Ssim, applied};
    return ComputeDistanceCurve(source, options, t, cancel, progress);
}

std::vector<TDistancePoint> ComputeDistanceCurve(const TBitmap& source,
                                                 const TAnalysisOptions& options,
                                                 const TTarget& requested,
                                                 const TCancelFlag& cancel,
                                                 const TAnalysisProgress& progress)
{
    const TAnalysisCall call(source, options.Encoder);
    const std::unique_ptr<TBitmap> source24 = Source24(source);
    return DistanceCurveOn(TSampledTiles(*source24, options, cancel), requested, cancel, progress);
}

std::vector<TDistancePoint> ComputeDistancesAt(const TBitmap& source,
                                               const TAnalysisOptions& options,
                                               const std::vector<int>& qualities,
                                               const TCancelFlag& cancel,
                                               const TAnalysisProgress& progress)
{
    const TAnalysisCall call(source, options.Encoder);
    const std::unique_ptr<TBitmap> source24 = Source24(source);
    const TSampledTiles tiles(*source24, options, cancel);
    if (!tiles.Measurable())
        return {};
    return tiles.MeasureAt(qualities, cancel, progress);
}
