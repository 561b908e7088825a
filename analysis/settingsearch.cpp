// The search over the encoder settings: which chroma subsampling and Huffman tables, at which
// quality, give the smallest file meeting the target.
//
// What it costs is the distance curves: one per chroma setting, since Huffman tables change no
// pixel. Sizes are cheap beside them, so every combination gets the size curve's coarse pass
// first (what the plot shows at once), and only the qualities between the coarse ones that
// bracket a setting's answer, or where a later setting's sizes cross the best file so far, are
// compressed afterwards; the rest of each curve is never needed. Once one chroma setting has an
// answer, the others are measured only where they could still give a smaller file: most are
// left after one measure.
#include "analysis/budget.h"
#include "analysis/compression.h"
#include "analysis/distancecurve.h"
#include "analysis/jobs.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>

std::string ChromaText(TJPEGChromaSubsampling chroma)
{
    switch (chroma) {
    case cs422:
        return "4:2:2";
    case cs444:
        return "4:4:4";
    default:
        return "4:2:0";
    }
}

std::string EncoderSettingsText(const TAnalysisOptions& options, bool scans)
{
    const std::string colour = options.Grayscale ? "grey" : ChromaText(options.Chroma);
    const bool progressive = scans && options.Progressive;
    if (options.Encoder == ecPerceptual)
        return colour + (progressive ? ", progressive" : "") + ", perceptual encoder";
    const std::string chromaQuality =
        options.Grayscale || options.ChromaQuality == 0
            ? ""
            : ", chroma at quality " + std::to_string(options.ChromaQuality);
    if (progressive)
        return colour + ", progressive (optimised)" + chromaQuality;
    // A progressive file's tables are always optimised.
    return colour +
           (options.OptimizeCoding || options.Progressive ? ", optimised" : ", standard tables") +
           chromaQuality;
}

std::vector<TAnalysisOptions> SearchedSettings(const TAnalysisOptions& options, bool wide)
{
    std::vector<TAnalysisOptions> settings;
    const std::vector<TJPEGChromaSubsampling> chromas =
        options.Grayscale ? std::vector{options.Chroma} : std::vector{cs420, cs422, cs444};
    // The ways of writing the same pixels: (progressive, optimised tables). Progressive files are
    // optimised whatever the flag says; the caller's own flag is kept where it is progressive, so
    // that the caller's combination is among them.
    std::vector<std::pair<bool, bool>> scans;
    if (wide)
        scans = {{false, false},
                 {false, true},
                 {true, options.Progressive ? options.OptimizeCoding : true}};
    else if (options.Progressive)
        scans = {{true, options.OptimizeCoding}};
    else
        scans = {{false, false}, {false, true}};
    for (TJPEGChromaSubsampling chroma : chromas)
        for (const auto& [progressive, optimize] : scans) {
            TAnalysisOptions o = options;
            o.Encoder = ecCodec;
            o.Chroma = chroma;
            o.Progressive = progressive;
            o.OptimizeCoding = optimize;
            settings.push_back(o);
        }
    // Asked for the perceptual encoder, the search weighs it beside the codec's settings: one
    // setting per chroma (wide: baseline and progressive), as its files always have optimised
    // tables (the caller's own flag kept, so that the caller's combination is among them).
    if (options.Encoder == ecPerceptual)
        for (TJPEGChromaSubsampling chroma : chromas)
            for (bool progressive :
                 wide ? std::vector{false, true} : std::vector{options.Progressive}) {
                TAnalysisOptions o = options;
                o.Chroma = chroma;
                o.Progressive = progressive;
                settings.push_back(o);
            }
    return settings;
}

std::string SearchedOverText(const TSettingSearch& search)
{
    if (search.Wide)
        return std::string("chroma subsampling, Huffman tables, progressive, chroma quality") +
               (search.EncodersWeighed ? ", encoder" : "");
    return search.EncodersWeighed ? "chroma subsampling, Huffman tables and encoder"
                                  : "chroma subsampling and Huffman tables";
}

std::string SearchedSettingsText(const TSettingSearch& search, bool scans)
{
    const TAnalysisOptions& o = search.Settings;
    std::string text = EncoderSettingsText(o, scans);
    if (search.Wide && !o.Grayscale && o.Encoder == ecCodec && o.ChromaQuality == 0)
        text += ", chroma at the picture's quality";
    if (search.EncodersWeighed && o.Encoder == ecCodec)
        text += ", codec encoder";
    return text +
           (search.Wide ? ", chosen by the wider search over " : ", chosen by the search over ") +
           SearchedOverText(search);
}

namespace {

// What makes two settings' decoded pixels differ: the chroma, the encoder and the colour table's
// own quality, not the tables nor the scans.
struct TPixelsKind {
    TJPEGChromaSubsampling Chroma;
    TJPEGEncoder Encoder;
    int ChromaQuality;
    friend bool operator==(const TPixelsKind&, const TPixelsKind&) = default;
};
TPixelsKind KindOf(const TAnalysisOptions& o) { return {o.Chroma, o.Encoder, o.ChromaQuality}; }

// Compresses each (setting, quality) pair not known yet into its curve, longest first. The jobs
// given first run on the same threads before them (the chroma settings' tiles, on the coarse
// pass): alone, each would leave all threads but one idle.
void FillSizes(std::vector<TSettingCurve>& curves, const TBitmap& source24,
               const std::vector<std::pair<size_t, int>>& wanted, const TCancelFlag& cancel,
               const TAnalysisProgress& progress, double from, double to,
               const std::vector<std::function<void()>>& first = {})
{
    std::vector<std::pair<size_t, int>> jobs;
    for (const auto& [setting, q] : wanted)
        if (curves[setting].Sizes.Bytes[size_t(q)] == 0)
            jobs.emplace_back(setting, q);
    std::sort(jobs.begin(), jobs.end());
    jobs.erase(std::unique(jobs.begin(), jobs.end()), jobs.end());
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    // Each job writes its own element only.
    RunJobs(
        first.size() + jobs.size(),
        [&](size_t i) {
            if (i < first.size()) {
                first[i]();
                return;
            }
            const auto [setting, q] = jobs[i - first.size()];
            curves[setting].Sizes.Bytes[size_t(q)] =
                CompressedBytes(*CompressedAt(source24, curves[setting].Options, q, cancel));
        },
        cancel, progress, from, to);
}

// The smallest of the setting's files at a quality, or -1 while one of them is not compressed.
int64_t SmallestAt(const std::vector<TSettingCurve>& curves, const std::vector<size_t>& mine, int q)
{
    int64_t smallest = INT64_MAX;
    for (size_t s : mine) {
        if (curves[s].Sizes.Bytes[size_t(q)] == 0)
            return -1;
        smallest = std::min(smallest, curves[s].Sizes.Bytes[size_t(q)]);
    }
    return smallest;
}

// Where a chroma setting's smallest file (of its curves `mine`) grows past `best`: the lowest
// coarse quality at which every table is at least as large (101: none is), and the coarse quality
// below it (0: none). The sizes grow with the quality; between these two the crossing lies.
std::pair<int, int> CrossingOf(const std::vector<TSettingCurve>& curves,
                               const std::vector<size_t>& mine, int64_t best)
{
    int below = 0;
    for (int q : CoarseQualities()) {  // the coarse pass compressed every one of them
        if (SmallestAt(curves, mine, q) >= best)
            return {below, q};
        below = q;
    }
    return {below, 101};
}

// What the sizes known so far say of the crossing: the highest quality known to have a file
// smaller than `best` and the lowest above it known to have none (101: none at quality 100
// either). The crossing is known exactly where the two are next to each other; the highest
// quality that might still give a smaller file is then the first.
std::pair<int, int> CrossingGap(const std::vector<TSettingCurve>& curves,
                                const std::vector<size_t>& mine, int64_t best)
{
    const auto [below, above] = CrossingOf(curves, mine, best);
    if (above > 100)
        return {100, 101};
    int high = above;
    for (int q = below + 1; q < above && high == above; ++q)
        if (const int64_t smallest = SmallestAt(curves, mine, q); smallest >= best)
            high = q;
    int low = below;
    for (int q = below + 1; q < high; ++q)
        if (const int64_t smallest = SmallestAt(curves, mine, q); smallest >= 0 && smallest < best)
            low = q;
    return {low, high};
}

// The qualities to compress next to close the gap. A guess: the `spread` qualities either side of
// where the sizes at its ends, read on a log scale, put the crossing of the table that crosses
// last (a size grows by about the same factor each quality step), and the gap is closed where
// the guess is right. Else every quality left in the gap.
void AddCrossing(std::vector<std::pair<size_t, int>>& wanted,
                 const std::vector<TSettingCurve>& curves, const std::vector<size_t>& mine,
                 int64_t best, bool guess, int spread = 1)
{
    const auto [low, high] = CrossingGap(curves, mine, best);
    if (high <= low + 1)
        return;
    std::vector<int> qualities;
    if (guess && low >= 1) {
        double crossing = low;  // where the last table's size reaches best
        for (size_t s : mine) {
            const double a = double(curves[s].Sizes.Bytes[size_t(low)]);
            const double b = double(curves[s].Sizes.Bytes[size_t(high)]);
            double at = high;
            if (a >= best)
                at = low;
            else if (b > a && b >= best)
                at = low + (std::log(double(best)) - std::log(a)) / (std::log(b) - std::log(a)) *
                               double(high - low);
            crossing = std::max(crossing, at);
        }
        const int smaller = std::clamp(int(std::ceil(crossing)) - 1, low + 1, high - 1);
        for (int q = smaller + 1 - spread; q <= smaller + spread; ++q)
            if (q > low && q < high)
                qualities.push_back(q);
    } else {
        for (int q = low + 1; q < high; ++q)
            qualities.push_back(q);
    }
    for (size_t s : mine)
        for (int q : qualities)
            wanted.emplace_back(s, q);
}

// The highest quality at which some table of the setting may still be smaller than `best`,
// compressing the sizes around the crossing until it is known exactly; 0 where none is.
int HighestSmaller(std::vector<TSettingCurve>& curves, const std::vector<size_t>& mine,
                   int64_t best, const TBitmap& source24, const TCancelFlag& cancel)
{
    for (bool guess : {true, false}) {
        std::vector<std::pair<size_t, int>> wanted;
        AddCrossing(wanted, curves, mine, best, guess);
        if (wanted.empty())
            break;
        FillSizes(curves, source24, wanted, cancel, {}, 0, 1);
    }
    return CrossingGap(curves, mine, best).first;
}

// The whole picture's SSIM at the qualities, as points.
std::vector<TDistancePoint> SsimPointsAt(const TBitmap& source24, const TAnalysisOptions& options,
                                         const std::vector<int>& qualities,
                                         const TCancelFlag& cancel,
                                         const TAnalysisProgress& progress = {})
{
    std::vector<TDistancePoint> points;
    for (const TQualitySimilarity& s :
         MeasureSimilarityAt(source24, options, qualities, cancel, progress))
        points.push_back({s.Quality, s.Similarity.Ssim, 0});
    return points;
}

// The points an SSIM target is decided on where the distance curve holds butteraugli: the whole
// picture's SSIM at the curve's qualities, then at every quality between the highest that misses
// the target and the lowest that meets it, so that the lowest quality meeting it is found exactly.
std::vector<TDistancePoint> SsimEstimate(const TBitmap& source24, const TAnalysisOptions& options,
                                         const TTarget& target,
                                         const std::vector<TDistancePoint>& curve,
                                         const TCancelFlag& cancel,
                                         const TAnalysisProgress& progress)
{
    std::vector<int> qualities;
    for (const TDistancePoint& p : curve)
        qualities.push_back(p.Quality);
    if (qualities.empty())
        qualities = {20, 40, 55, 65, 75, 82, 88, 93, 97};
    const auto half = [&progress](double a, double b) {
        if (!progress)
            return TAnalysisProgress();
        return TAnalysisProgress([&progress, a, b](double f) { progress(a + (b - a) * f); });
    };
    std::map<int, TDistancePoint> points;
    for (const TDistancePoint& p : SsimPointsAt(source24, options, qualities, cancel, half(0, 0.5)))
        points[p.Quality] = p;
    int hit = 101;
    for (const auto& [q, p] : points)
        if (target.MetBy(p.MetricValue)) {
            hit = q;
            break;
        }
    int miss = 0;
    for (const auto& [q, p] : points)
        if (q < hit)
            miss = q;
    std::vector<int> between;
    for (int q = miss + 1; q <= (hit == 101 ? 100 : hit - 1); ++q)
        if (!points.count(q))
            between.push_back(q);
    for (const TDistancePoint& p : SsimPointsAt(source24, options, between, cancel, half(0.5, 1)))
        points[p.Quality] = p;
    std::vector<TDistancePoint> out;
    for (const auto& [q, p] : points)
        out.push_back(p);
    return out;
}

// Adds points to a curve, in quality order, where it has none at their quality.
void MergePoints(std::vector<TDistancePoint>& curve, const std::vector<TDistancePoint>& points)
{
    for (const TDistancePoint& p : points)
        if (std::none_of(curve.begin(), curve.end(),
                         [&](const TDistancePoint& c) { return c.Quality == p.Quality; }))
            curve.push_back(p);
    std::sort(curve.begin(), curve.end(), [](const TDistancePoint& a, const TDistancePoint& b) {
        return a.Quality < b.Quality;
    });
}

// The chroma settings after the first are not given a whole curve: their answer can only win
// below the highest quality still smaller than the best answer so far, and it is found there by
// bisection on the tiles. The first setting's curve, scaled by the measurements nearest to a
// quality, predicts where the target falls: the first rounds measure the prediction and the
// qualities either side of it, the later ones thirds of what is left, until the lowest quality
// meeting the target has the one below it measured missing.
constexpr int BisectionRounds = 6;
constexpr int PredictedRounds = 2;

std::vector<TDistancePoint> BisectBelow(const TSampledTiles& tiles, const TTarget& target,
                                        const TDistancePoint& probe,
                                        const std::vector<TDistancePoint>& reference,
                                        const TCancelFlag& cancel,
                                        const TAnalysisProgress& progress)
{
    // Damage, larger is worse, whatever the kind.
    const auto damageOf = [&](const TDistancePoint& p) {
        const double v = EstimateValueOf(target, p);
        return target.Kind == TTargetKind::Ssim ? 1.0 - v : v;
    };
    const double limit = target.Kind == TTargetKind::Ssim ? 1.0 - target.Value : target.Value;
    std::map<int, double> known;
    for (const TDistancePoint& p : reference)
        known[p.Quality] = damageOf(p);
    const auto referenceAt = [&](int q) -> std::optional<double> {
        if (known.empty())
            return std::nullopt;
        auto above = known.lower_bound(q);
        if (above == known.end())
            return std::prev(above)->second;
        if (above->first == q || above == known.begin())
            return above->second;
        const auto below = std::prev(above);
        const double t = double(q - below->first) / double(above->first - below->first);
        return below->second + t * (above->second - below->second);
    };

    std::map<int, TDistancePoint> measured = {{probe.Quality, probe}};
    for (int round = 0; round < BisectionRounds; ++round) {
        int hit = 0;  // the lowest quality measured that meets the target
        for (const auto& [q, p] : measured)
            if (damageOf(p) <= limit) {
                hit = q;
                break;
            }
        int miss = 0;  // the highest below it that misses
        for (const auto& [q, p] : measured)
            if (q < hit)
                miss = q;
        if (hit <= 1 || miss == hit - 1)
            break;
        const int low = miss + 1, high = hit - 1;
        std::vector<int> next;
        if (round < PredictedRounds && !known.empty()) {
            int predicted = hit;
            for (int q = low; q <= high && predicted == hit; ++q) {
                // Scaled by the measurement nearest to q.
                double ratio = 1;
                int nearest = 1000;
                for (const auto& [mq, p] : measured)
                    if (const std::optional<double> r = referenceAt(mq);
                        r && *r > 0 && std::abs(mq - q) < nearest) {
                        nearest = std::abs(mq - q);
                        ratio = damageOf(p) / *r;
                    }
                if (const std::optional<double> r = referenceAt(q); r && *r * ratio <= limit)
                    predicted = q;
            }
            for (int q : {predicted - 1, predicted, predicted + 1})
                if (q >= low && q <= high)
                    next.push_back(q);
        } else {
            const int span = high - low + 1;
            if (span <= 3) {
                for (int q = low; q <= high; ++q)
                    next.push_back(q);
            } else {
                next = {low + span / 3, low + 2 * span / 3};
            }
        }
        const double from = double(round) / BisectionRounds,
                     to = double(round + 1) / BisectionRounds;
        for (const TDistancePoint& p : tiles.MeasureAt(next, cancel, progress, from, to))
            measured[p.Quality] = p;
    }
    if (progress)
        progress(1.0);
    std::vector<TDistancePoint> points;
    for (const auto& [q, p] : measured)
        points.push_back(p);
    return points;
}

// The estimate a chroma setting's check starts from. A setting measured at a quality or two on
// the tiles (its probe, where it was dropped on the estimate) has no shape of its own to read the
// next quality from: a flat line through one point leaves the check stepping from quality 100
// down. The fullest curve's shape (the first setting's) is taken instead, at each of its
// qualities scaled by the setting's own point nearest to it. The check scales it again by its own
// whole-picture measures. SSIM estimates (whole-picture SSIM) keep their own points.
std::vector<TDistancePoint> CheckEstimate(const std::vector<TDistancePoint>& own,
                                          const std::vector<TDistancePoint>& shape,
                                          const TTarget& target)
{
    if (own.empty() || own.size() >= 3 || shape.size() < 3 || target.Kind == TTargetKind::Ssim)
        return own;
    // The shape read linearly between its points (the nearest end beyond them).
    const auto shapeAt = [&](int q) {
        auto above = std::lower_bound(
            shape.begin(), shape.end(), q,
            [](const TDistancePoint& p, int quality) { return p.Quality < quality; });
        if (above == shape.end())
            return shape.back();
        if (above->Quality == q || above == shape.begin())
            return *above;
        const TDistancePoint& below = *std::prev(above);
        const double t = double(q - below.Quality) / double(above->Quality - below.Quality);
        return TDistancePoint{q, below.MetricValue + t * (above->MetricValue - below.MetricValue),
                              below.Max + t * (above->Max - below.Max)};
    };
    std::vector<TDistancePoint> out;
    for (const TDistancePoint& p : shape) {
        const TDistancePoint* nearest = &own.front();
        for (const TDistancePoint& o : own)
            if (std::abs(o.Quality - p.Quality) < std::abs(nearest->Quality - p.Quality))
                nearest = &o;
        const TDistancePoint at = shapeAt(nearest->Quality);
        out.push_back({p.Quality,
                       at.MetricValue > 0 ? p.MetricValue * nearest->MetricValue / at.MetricValue
                                          : p.MetricValue,
                       at.Max > 0 ? p.Max * nearest->Max / at.Max : p.Max});
    }
    return out;
}

}  // namespace

TSettingSearch SearchSettings(const TBitmap& source, const TAnalysisOptions& options,
                              const TTarget& requested, int currentQuality,
                              const TCancelFlag& cancel,
                              const std::function<void(const TSettingSearch&)>& onCoarse,
                              const TAnalysisProgress& progress, bool wide)
{
    const TAnalysisCall call(source, options.Encoder);
    const TTarget target = UsableTarget(requested);
    const bool budget = target.Kind == TTargetKind::Bytes;
    // Where the curves hold butteraugli, an SSIM target is decided on the whole picture's SSIM.
    const bool wholeSsim = target.Kind == TTargetKind::Ssim && ButteraugliAvailable();
    const std::unique_ptr<TBitmap> source24 = Source24(source);
    TSettingSearch search;
    search.Wide = wide;
    search.EncodersWeighed = options.Encoder == ecPerceptual;
    for (const TAnalysisOptions& o : SearchedSettings(options, wide))
        search.Curves.push_back(TSettingCurve{o, {}, {}, {}});
    // The points each setting is decided on: its distance curve, or its SSIM on the whole picture.
    std::vector<std::vector<TDistancePoint>> decidedOn(search.Curves.size());
    size_t own = 0;
    while (own + 1 < search.Curves.size() && !(search.Curves[own].Options == options))
        ++own;
    const bool haveCurrent = currentQuality >= 1 && currentQuality <= 100;
    const auto part = [&progress](double a, double b) {
        if (!progress)
            return TAnalysisProgress();
        return TAnalysisProgress([&progress, a, b](double f) { progress(a + (b - a) * f); });
    };

    // Shares of the progress: the coarse sizes (a budget: every size), the distance curves, the
    // sizes near the answers.
    constexpr double CoarseShare = 0.1;
    const double sizeShare = budget ? 0.4 : CoarseShare;
    std::vector<std::pair<size_t, int>> wanted;
    for (size_t s = 0; s < search.Curves.size(); ++s)
        for (int q : CoarseQualities())
            wanted.emplace_back(s, q);
    if (haveCurrent && own < search.Curves.size())
        wanted.emplace_back(own, currentQuality);
    // The chroma settings in the order they are measured, the caller's own first, and the curves
    // of each (one a table).
    // A "chroma setting" here is one set of decoded pixels: the chroma and the encoder (the
    // tables change only the bytes).
    std::vector<TPixelsKind> chromas = {KindOf(options)};
    for (TJPEGEncoder e : {ecCodec, ecPerceptual})
        for (TJPEGChromaSubsampling c : {cs420, cs444, cs422})
            for (const TSettingCurve& curve : search.Curves)
                if (const TPixelsKind kind{c, e, options.ChromaQuality};
                    KindOf(curve.Options) == kind &&
                    std::find(chromas.begin(), chromas.end(), kind) == chromas.end())
                    chromas.push_back(kind);
    std::vector<std::vector<size_t>> curvesOf(chromas.size());
    for (size_t k = 0; k < chromas.size(); ++k)
        for (size_t s = 0; s < search.Curves.size(); ++s)
            if (KindOf(search.Curves[s].Options) == chromas[k])
                curvesOf[k].push_back(s);
    // Each chroma setting's tiles, chosen once for all its measures, on the coarse pass's threads:
    // the choice is one encode and one decode of the whole picture, on one thread.
    std::vector<std::unique_ptr<TSampledTiles>> tilesOf(chromas.size());
    std::vector<std::function<void()>> choices;
    for (size_t k = 0; k < chromas.size(); ++k)
        choices.emplace_back([&, k] {
            tilesOf[k] = std::make_unique<TSampledTiles>(
                *source24, search.Curves[curvesOf[k].front()].Options, cancel);
        });
    FillSizes(search.Curves, *source24, wanted, cancel, progress, 0.0, CoarseShare, choices);
    if (onCoarse)
        onCoarse(search);
    if (budget) {
        // A budget is decided on the exact sizes, whatever a curve does between its coarse
        // qualities: every quality of every setting.
        wanted.clear();
        for (size_t s = 0; s < search.Curves.size(); ++s)
            for (int q = 1; q <= 100; ++q)
                wanted.emplace_back(s, q);
        FillSizes(search.Curves, *source24, wanted, cancel, progress, CoarseShare, sizeShare);
    }

    // One distance curve per chroma setting, handed to every curve of that setting, the
    // caller's own first. Once a file meets the target, a later chroma setting can only win at a
    // quality where one of its tables is still smaller than that file; the sizes around that
    // quality are compressed to find it exactly, and the setting is measured there first. Where
    // that misses the target, the setting is left after this one quality: the damage falls as
    // the quality rises (the curve's own refinement rests on that too), so every smaller file of
    // the setting misses it as well.
    const std::vector<int>& coarse = CoarseQualities();
    int64_t bestBytes = 0;  // the smallest file meeting the target so far; 0: none yet
    std::vector<TDistancePoint> reference;  // the first chroma setting's curve
    for (size_t k = 0; k < chromas.size(); ++k) {
        const std::vector<size_t>& mine = curvesOf[k];
        const TAnalysisOptions& first = search.Curves[mine.front()].Options;
        const double share = (1.0 - sizeShare) / double(chromas.size());
        const double from = sizeShare + share * double(k), to = from + share;
        // A probe takes the first tenth of the setting's share, its curve the rest (and an SSIM
        // target's whole-picture points the second half of that).
        const double probed = from + (to - from) / 10;
        const double curveFrom = bestBytes > 0 ? probed : from;
        const double curveTo = wholeSsim ? (curveFrom + to) / 2 : to;
        const TSampledTiles& tiles = *tilesOf[k];

        std::vector<TDistancePoint> curve, points;
        bool pruned = false, bisected = false;
        if (bestBytes > 0) {
            const int bound = HighestSmaller(search.Curves, mine, bestBytes, *source24, cancel);
            pruned = bound < 1;
            if (!pruned) {
                if (wholeSsim) {
                    points = SsimPointsAt(*source24, first, {bound}, cancel, part(from, probed));
                } else {
                    curve = tiles.Measurable()
                                ? tiles.MeasureAt({bound}, cancel, part(from, probed))
                                : std::vector<TDistancePoint>{};
                    points = curve;
                }
                pruned = !points.empty() && !target.MetBy(EstimateValueOf(target, points.front()));
                if (!pruned && !wholeSsim && !points.empty()) {
                    curve = BisectBelow(tiles, target, points.front(), reference, cancel,
                                        part(probed, to));
                    points = curve;
                    bisected = true;
                }
            }
        }
        if (!pruned && !bisected) {
            curve = DistanceCurveOn(tiles, target, cancel, part(curveFrom, curveTo));
            points = wholeSsim
                         ? SsimEstimate(*source24, first, target, curve, cancel, part(curveTo, to))
                         : curve;
        }
        if (k == 0)
            reference = curve;
        for (size_t s : mine) {
            search.Curves[s].Distances = curve;
            search.Curves[s].Estimate = points;
            decidedOn[s] = points;
        }
        if (pruned || budget)
            continue;

        // The sizes between the coarse qualities around each answer, then the answers. With them,
        // guesses at every later setting's crossing, from the answer's size read between the
        // coarse ones around it (a size grows by about the same factor each quality step): that
        // size is within a few per cent, and two qualities either side of each guess mostly hold
        // the crossing of the exact one.
        wanted.clear();
        int64_t guessed = bestBytes;
        for (size_t s : mine) {
            const TSuggestion answer = Suggest(search.Curves[s].Sizes, decidedOn[s], target, 0);
            if (!answer.TargetReached)
                continue;
            const auto above = std::lower_bound(coarse.begin(), coarse.end(), answer.Quality);
            const int high = above == coarse.end() ? 100 : *above;
            const int low = above == coarse.begin() ? 1 : *(above - 1);
            for (int q = low; q <= high; ++q)
                wanted.emplace_back(s, q);
            const double a = double(search.Curves[s].Sizes.Bytes[size_t(low)]);
            const double b = double(search.Curves[s].Sizes.Bytes[size_t(high)]);
            if (a > 0 && b > 0) {
                const double t = high > low ? double(answer.Quality - low) / (high - low) : 0;
                const auto size = int64_t(std::exp(std::log(a) + t * (std::log(b) - std::log(a))));
                if (guessed == 0 || size < guessed)
                    guessed = size;
            }
        }
        if (guessed > 0)
            for (size_t later = k + 1; later < chromas.size(); ++later)
                AddCrossing(wanted, search.Curves, curvesOf[later], guessed, true, 2);
        FillSizes(search.Curves, *source24, wanted, cancel, {}, 0, 1);
        for (size_t s : mine) {
            const TSuggestion answer = Suggest(search.Curves[s].Sizes, decidedOn[s], target, 0);
            if (answer.TargetReached && (bestBytes == 0 || answer.Bytes < bestBytes))
                bestBytes = answer.Bytes;
        }
    }

    for (size_t s = 0; s < search.Curves.size(); ++s)
        search.Curves[s].Suggestion = Suggest(search.Curves[s].Sizes, decidedOn[s], target, 0);
    size_t best = search.Curves.size();
    if (budget) {
        // Every setting's best within the budget is its highest quality that fits; of those the
        // least damaged picture wins (butteraugli's 3-norm, or SSIM where it is not available),
        // the smaller file where two look the same. Each chroma setting is measured at its
        // answers' qualities, on the curve's tiles.
        const bool ssim = SuggestionMetric() == TMetric::Ssim;
        std::vector<double> damage(search.Curves.size(), 0);
        for (const TPixelsKind& chroma : chromas) {
            std::vector<size_t> mine;
            std::vector<int> qualities;
            for (size_t s = 0; s < search.Curves.size(); ++s)
                if (KindOf(search.Curves[s].Options) == chroma) {
                    mine.push_back(s);
                    const TSettingCurve& c = search.Curves[s];
                    if (c.Suggestion.TargetReached &&
                        std::none_of(c.Distances.begin(), c.Distances.end(),
                                     [&](const TDistancePoint& p) {
                                         return p.Quality == c.Suggestion.Quality;
                                     }) &&
                        std::find(qualities.begin(), qualities.end(), c.Suggestion.Quality) ==
                            qualities.end())
                        qualities.push_back(c.Suggestion.Quality);
                }
            const TSampledTiles& tiles = *tilesOf[size_t(
                std::find(chromas.begin(), chromas.end(), chroma) - chromas.begin())];
            if (!qualities.empty() && tiles.Measurable()) {
                const std::vector<TDistancePoint> at = tiles.MeasureAt(qualities, cancel);
                for (size_t s : mine)
                    MergePoints(search.Curves[s].Distances, at);
            }
            for (size_t s : mine) {
                const TSettingCurve& c = search.Curves[s];
                damage[s] = std::numeric_limits<double>::infinity();
                for (const TDistancePoint& p : c.Distances)
                    if (p.Quality == c.Suggestion.Quality)
                        damage[s] = ssim ? 1.0 - p.MetricValue : p.MetricValue;
            }
        }
        for (size_t s = 0; s < search.Curves.size(); ++s) {
            const TSettingCurve& c = search.Curves[s];
            if (!c.Suggestion.TargetReached)
                continue;
            if (best == search.Curves.size() || damage[s] < damage[best] ||
                (damage[s] == damage[best] &&
                 c.Suggestion.Bytes < search.Curves[best].Suggestion.Bytes))
                best = s;
        }
    } else {
        for (size_t s = 0; s < search.Curves.size(); ++s) {
            const TSettingCurve& c = search.Curves[s];
            if (c.Suggestion.TargetReached &&
                (best == search.Curves.size() ||
                 c.Suggestion.Bytes < search.Curves[best].Suggestion.Bytes))
                best = s;
        }
    }
    if (best == search.Curves.size()) {
        // Nothing reaches the target: the caller's own options at the knee of their full curve
        // (a budget nothing fits: their quality 1).
        best = own;
        TSettingCurve& c = search.Curves[own];
        if (!c.Sizes.Complete())
            c.Sizes = ComputeSizeCurve(*source24, c.Options, cancel);
        c.Suggestion = Suggest(c.Sizes, decidedOn[own], target, 0);
    }
    search.Settings = search.Curves[best].Options;
    search.Suggestion = search.Curves[best].Suggestion;
    TSuggestion& s = search.Suggestion;
    const TSizeCurve& now = search.Curves[own].Sizes;
    search.BytesAt90Now = now.Bytes[90];
    s.SavedAgainst90 = search.BytesAt90Now - s.Bytes;
    const double at90 = double(search.BytesAt90Now);
    s.PercentSmallerThan90 = at90 > 0 ? 100.0 * double(s.SavedAgainst90) / at90 : 0.0;
    s.SavedAgainstCurrent = haveCurrent ? now.Bytes[size_t(currentQuality)] - s.Bytes : 0;
    if (progress)
        progress(1.0);
    return search;
}

TWholeCheck CheckSearchedSettings(const TBitmap& source, TSettingSearch& search,
                                  const TAnalysisOptions& options, const TTarget& requested,
                                  const std::vector<int>& candidates, const TCancelFlag& cancel,
                                  const TAnalysisProgress& progress)
{
    const TAnalysisCall call(source, options.Encoder);
    const TTarget target = UsableTarget(requested);
    const std::unique_ptr<TBitmap> source24 = Source24(source);
    std::vector<TSettingCurve>& curves = search.Curves;
    const size_t none = curves.size();
    // The exact size of a setting's file at a quality, compressed where not known yet.
    const auto sizeAt = [&](size_t s, int q) {
        FillSizes(curves, *source24, {{s, q}}, cancel, {}, 0, 1);
        return curves[s].Sizes.Bytes[size_t(q)];
    };
    // The chroma settings (with their encoder), each with its curves (one a table or a scan):
    // they share every pixel.
    std::vector<std::vector<size_t>> groups;
    for (size_t s = 0; s < curves.size(); ++s) {
        auto g = std::find_if(groups.begin(), groups.end(), [&](const std::vector<size_t>& m) {
            return KindOf(curves[m.front()].Options) == KindOf(curves[s].Options);
        });
        if (g == groups.end())
            groups.push_back({s});
        else
            g->push_back(s);
    }
    const auto report = [&](size_t done) {
        if (progress)
            progress(double(done) / double(groups.size()));
    };
    const bool butteraugli =
        target.NeedsButteraugli() || (target.Kind == TTargetKind::Bytes && ButteraugliAvailable());
    size_t leader = none;
    TWholeCheck leaderCheck;

    if (target.Kind == TTargetKind::Bytes) {
        // Each setting's highest quality that fits, measured on the whole picture (once for the
        // tables of a chroma setting that fit at the same quality): the least damage wins.
        std::map<std::pair<size_t, int>, TWholeMeasure> measured;  // (group, quality)
        double leastDamage = std::numeric_limits<double>::infinity();
        for (size_t g = 0; g < groups.size(); ++g) {
            for (size_t s : groups[g]) {
                TSettingCurve& c = curves[s];
                if (!c.Suggestion.TargetReached)
                    continue;
                const auto key = std::make_pair(g, c.Suggestion.Quality);
                if (!measured.count(key))
                    measured[key] = MeasureWholeAt(source, c.Options, c.Suggestion.Quality,
                                                   butteraugli, cancel);
                const TWholeMeasure& m = measured[key];
                c.Checked = true;
                c.Suggestion.Estimate = false;
                const double damage =
                    m.Butteraugli3Norm ? *m.Butteraugli3Norm : 1.0 - m.Similarity.Ssim;
                if (leader == none || damage < leastDamage ||
                    (damage == leastDamage &&
                     c.Suggestion.Bytes < curves[leader].Suggestion.Bytes)) {
                    leader = s;
                    leastDamage = damage;
                    leaderCheck = {};
                    leaderCheck.Measured = {m};
                    leaderCheck.Measured.front().Bytes = c.Suggestion.Bytes;
                    leaderCheck.Reached = true;
                    leaderCheck.Quality = c.Suggestion.Quality;
                    leaderCheck.Bracketed = true;
                }
            }
            report(g + 1);
        }
    } else {
        // The chroma settings in the order of their estimated answers, those that reach first.
        const auto estimated = [&](const std::vector<size_t>& m) {
            int64_t smallest = INT64_MAX;
            for (size_t s : m)
                if (curves[s].Suggestion.TargetReached)
                    smallest = std::min(smallest, curves[s].Suggestion.Bytes);
            return smallest;
        };
        std::stable_sort(groups.begin(), groups.end(),
                         [&](const auto& a, const auto& b) { return estimated(a) < estimated(b); });
        int64_t best = 0;  // the leader's checked file
        // The fullest estimate of any setting (the first's whole curve on the tiles).
        std::vector<TDistancePoint> shape;
        for (const TSettingCurve& c : curves)
            if (c.Estimate.size() > shape.size())
                shape = c.Estimate;
        for (size_t g = 0; g < groups.size(); ++g) {
            const std::vector<size_t>& mine = groups[g];
            const TAnalysisOptions& first = curves[mine.front()].Options;
            for (size_t s : mine) {
                curves[s].Checked = false;
                curves[s].MissedAt = 0;
            }
            std::vector<TWholeMeasure> known;  // this setting's, before its check
            if (best > 0) {
                const int bound = HighestSmaller(curves, mine, best, *source24, cancel);
                if (bound < 1) {
                    for (size_t s : mine)
                        curves[s].Suggestion.TargetReached = false;
                    report(g + 1);
                    continue;  // every file of it is at least as large as the leader's
                }
                // A candidate below the bound may pass where the quality above it does not.
                const bool dipBelow = std::any_of(candidates.begin(), candidates.end(),
                                                  [&](int q) { return q >= 1 && q < bound; });
                if (!dipBelow) {
                    const TWholeMeasure& m = known.emplace_back(
                        MeasureWholeAt(source, first, bound, target.NeedsButteraugli(), cancel));
                    const double v = m.ValueOf(target.Kind);
                    if (!std::isnan(v) && !target.MetBy(v)) {
                        for (size_t s : mine) {
                            curves[s].MissedAt = bound;
                            curves[s].Suggestion.TargetReached = false;
                        }
                        report(g + 1);
                        continue;
                    }
                }
            }
            const TWholeCheck check = CheckWholePicture(
                source, first, target, CheckEstimate(curves[mine.front()].Estimate, shape, target),
                cancel, {}, candidates, known);
            for (size_t s : mine) {
                TSuggestion& a = curves[s].Suggestion;
                curves[s].Checked = true;
                a.Estimate = false;
                a.Monotone = check.Monotone;
                a.TargetReached = check.Reached;
                a.Value.reset();
                if (!check.Reached)
                    continue;
                a.Quality = check.Quality;
                a.Bytes = sizeAt(s, check.Quality);
                for (const TWholeMeasure& m : check.Measured)
                    if (m.Quality == check.Quality)
                        a.Value = m.ValueOf(target.Kind);
                if (best == 0 || a.Bytes < best) {
                    best = a.Bytes;
                    leader = s;
                    leaderCheck = check;
                }
            }
            report(g + 1);
        }
    }

    size_t own = 0;
    while (own + 1 < curves.size() && !(curves[own].Options == options))
        ++own;
    if (leader == none) {
        // Nothing reaches the target: at the knee of the caller's own curve, the smallest file
        // of any setting.
        TSettingCurve& mineNow = curves[own];
        if (!mineNow.Sizes.Complete())
            mineNow.Sizes = ComputeSizeCurve(*source24, mineNow.Options, cancel);
        const int knee = target.Kind == TTargetKind::Bytes ? 1 : SizeCurveKnee(mineNow.Sizes);
        for (size_t s = 0; s < curves.size(); ++s) {
            const int64_t bytes = sizeAt(s, knee);
            if (leader == none || bytes < curves[leader].Sizes.Bytes[size_t(knee)])
                leader = s;
        }
        TSuggestion& a = curves[leader].Suggestion;
        a.Quality = knee;
        a.Bytes = curves[leader].Sizes.Bytes[size_t(knee)];
        a.TargetReached = false;
        leaderCheck = {};
    }
    search.Settings = curves[leader].Options;
    search.Suggestion = curves[leader].Suggestion;
    TSuggestion& s = search.Suggestion;
    s.SavedAgainst90 = search.BytesAt90Now - s.Bytes;
    const double at90 = double(search.BytesAt90Now);
    s.PercentSmallerThan90 = at90 > 0 ? 100.0 * double(s.SavedAgainst90) / at90 : 0.0;
    if (progress)
        progress(1.0);
    return leaderCheck;
}

namespace {

// The highest quality whose file with the curve's settings is smaller than `bytes` (within it,
// when inclusive: a budget), compressing only what is not known yet; 0 where not even quality
// 1's is. A budget is decided on every exact size, as the search decides its own settings': a
// size grows with the quality only on the whole (one quality's tables can code in more bytes
// than the next one's). Below an answer, a bisection on the sizes finds the bound.
int HighestUnder(std::vector<TSettingCurve>& curves, size_t s, int64_t bytes, bool inclusive,
                 const TBitmap& source24, const TCancelFlag& cancel)
{
    if (inclusive) {
        std::vector<std::pair<size_t, int>> every;
        for (int q = 1; q <= 100; ++q)
            every.emplace_back(s, q);
        FillSizes(curves, source24, every, cancel, {}, 0, 1);
        int highest = 0;
        for (int q = 1; q <= 100; ++q)
            if (curves[s].Sizes.Bytes[size_t(q)] <= bytes)
                highest = q;
        return highest;
    }
    const auto fits = [&](int q) {
        FillSizes(curves, source24, {{s, q}}, cancel, {}, 0, 1);
        const int64_t b = curves[s].Sizes.Bytes[size_t(q)];
        return inclusive ? b <= bytes : b < bytes;
    };
    int low = 0, high = 101;  // low fits (0: none known to), high does not (101: none known)
    while (high - low > 1) {
        const int middle = (low + high) / 2;
        (fits(middle) ? low : high) = middle;
    }
    return low;
}

// An estimate scaled so that at quality q it reads value: the answer's estimate, read for a
// setting whose damage at q was measured on the whole picture (a distance kind only).
std::vector<TDistancePoint> ScaledEstimate(std::vector<TDistancePoint> estimate,
                                           const TTarget& target, int q, double value)
{
    if (estimate.empty())
        return estimate;
    double at = EstimateValueOf(target, estimate.back());
    for (size_t i = 0; i < estimate.size(); ++i) {
        const TDistancePoint& p = estimate[i];
        if (p.Quality < q)
            continue;
        at = EstimateValueOf(target, p);
        if (p.Quality > q && i > 0) {
            const TDistancePoint& before = estimate[i - 1];
            const double t = double(q - before.Quality) / double(p.Quality - before.Quality);
            at = EstimateValueOf(target, before) + t * (at - EstimateValueOf(target, before));
        }
        break;
    }
    if (!(at > 0))
        return estimate;
    for (TDistancePoint& p : estimate) {
        p.MetricValue *= value / at;
        p.Max *= value / at;
    }
    return estimate;
}

}  // namespace

void CheckChromaQualities(const TBitmap& source, TSettingSearch& search, TWholeCheck& leaderCheck,
                          const TTarget& requested, const TCancelFlag& cancel,
                          const TAnalysisProgress& progress)
{
    const TAnalysisCall call(source, search.Settings.Encoder);
    const TTarget target = UsableTarget(requested);
    const bool budget = target.Kind == TTargetKind::Bytes;
    const TAnalysisOptions base = search.Settings;
    const auto done = [&] {
        if (progress)
            progress(1.0);
    };
    if (!search.Wide || !search.Suggestion.TargetReached || base.Grayscale ||
        base.Encoder != ecCodec || base.ChromaQuality != 0 || target.Kind == TTargetKind::Ssim ||
        !ButteraugliAvailable()) {
        done();
        return;
    }
    const std::unique_ptr<TBitmap> source24 = Source24(source);
    std::vector<TSettingCurve>& curves = search.Curves;
    const int answer = search.Suggestion.Quality;
    std::vector<TDistancePoint> estimate;
    for (const TSettingCurve& c : curves)
        if (c.Options == base)
            estimate = c.Estimate;
    // The highest quality below the answer measured missing the target with the answer's setting
    // (0: none): a file whose two tables are no finer than that quality's misses it too.
    int missedBelow = 0;
    double leaderDamage = std::numeric_limits<double>::infinity();  // a budget's: the 3-norm
    for (const TWholeMeasure& m : leaderCheck.Measured) {
        const double v = m.ValueOf(target.Kind);
        if (!budget && m.Quality < answer && !std::isnan(v) && !target.MetBy(v))
            missedBelow = std::max(missedBelow, m.Quality);
        if (budget && m.Quality == answer && m.Butteraugli3Norm)
            leaderDamage = *m.Butteraugli3Norm;
    }

    // Whether the setting with the colour table at this quality became the answer.
    const auto tryAt = [&](int chromaQuality) {
        TAnalysisOptions o = base;
        o.ChromaQuality = chromaQuality;
        if (chromaQuality < 1 || chromaQuality > 100 || chromaQuality == answer ||
            std::any_of(curves.begin(), curves.end(),
                        [&](const TSettingCurve& c) { return c.Options == o; }))
            return false;
        curves.emplace_back();
        const size_t s = curves.size() - 1;
        curves[s].Options = o;
        curves[s].Suggestion.Goal = target;
        const auto lead = [&](const TWholeCheck& check) {
            search.Settings = o;
            search.Suggestion = curves[s].Suggestion;
            leaderCheck = check;
            return true;
        };
        if (budget) {
            const int q = HighestUnder(curves, s, int64_t(target.Value), true, *source24, cancel);
            if (q < 1) {
                curves[s].LeftOnSizes = true;
                return false;
            }
            const TWholeMeasure m = MeasureWholeAt(source, o, q, true, cancel);
            TSuggestion& a = curves[s].Suggestion;
            curves[s].Checked = true;
            a.Quality = q;
            a.Bytes = curves[s].Sizes.Bytes[size_t(q)];
            a.Value = double(a.Bytes);
            a.TargetReached = true;
            a.Estimate = false;
            const double damage = m.Butteraugli3Norm.value_or(leaderDamage);
            if (damage < leaderDamage ||
                (damage == leaderDamage && a.Bytes < search.Suggestion.Bytes)) {
                leaderDamage = damage;
                TWholeCheck check;
                check.Measured = {m};
                check.Measured.front().Bytes = a.Bytes;
                check.Reached = check.Bracketed = true;
                check.Quality = q;
                return lead(check);
            }
            return false;
        }
        const int64_t best = search.Suggestion.Bytes;
        const int bound = HighestUnder(curves, s, best, false, *source24, cancel);
        if (bound < 1 || (bound <= missedBelow && chromaQuality <= missedBelow)) {
            curves[s].LeftOnSizes = true;
            return false;
        }
        const TWholeMeasure m = MeasureWholeAt(source, o, bound, true, cancel);
        const double v = m.ValueOf(target.Kind);
        if (std::isnan(v))
            return false;
        if (!target.MetBy(v)) {
            curves[s].MissedAt = bound;
            return false;
        }
        // It meets the target where its file is smaller than the answer's: the qualities below
        // are measured one by one until one misses, so that its answer has the quality below it
        // measured and missing, as every checked answer has (its files there are smaller still).
        TWholeCheck check;
        check.Measured = {m};
        check.Quality = bound;
        for (int q = bound - 1; q >= std::max(1, bound - 10) && !check.Bracketed; --q) {
            TWholeMeasure below = MeasureWholeAt(source, o, q, true, cancel);
            const double value = below.ValueOf(target.Kind);
            check.Measured.insert(check.Measured.begin(), below);
            if (std::isnan(value) || !target.MetBy(value))
                check.Bracketed = true;
            else
                check.Quality = q;
        }
        check.Bracketed = check.Bracketed || check.Quality == 1;  // else ten met it below
        check.Reached = true;
        for (size_t i = 1; i < check.Measured.size(); ++i)
            if (check.Measured[i].ValueOf(target.Kind) > check.Measured[i - 1].ValueOf(target.Kind))
                check.Monotone = false;
        curves[s].Estimate = ScaledEstimate(estimate, target, bound, v);
        TSuggestion& a = curves[s].Suggestion;
        curves[s].Checked = true;
        a.Estimate = false;
        a.Monotone = check.Monotone;
        a.TargetReached = true;
        a.Quality = check.Quality;
        FillSizes(curves, *source24, {{s, a.Quality}}, cancel, {}, 0, 1);
        a.Bytes = curves[s].Sizes.Bytes[size_t(a.Quality)];
        for (const TWholeMeasure& w : check.Measured)
            if (w.Quality == a.Quality)
                a.Value = w.ValueOf(target.Kind);
        return a.Bytes < best && lead(check);
    };
    // 10 below the answer's quality; where that gave the smaller file, 20 below, else 10 above.
    if (progress)
        progress(0.0);
    const bool lower = tryAt(std::max(1, answer - 10));
    if (progress)
        progress(0.5);
    tryAt(lower ? std::max(1, answer - 20) : std::min(100, answer + 10));

    TSuggestion& s = search.Suggestion;
    s.SavedAgainst90 = search.BytesAt90Now - s.Bytes;
    const double at90 = double(search.BytesAt90Now);
    s.PercentSmallerThan90 = at90 > 0 ? 100.0 * double(s.SavedAgainst90) / at90 : 0.0;
    done();
}
