// The search over the encoder settings: which chroma subsampling and Huffman tables, at which
// quality, give the smallest file meeting the target.
//
// What it costs is the distance curves: one per chroma setting, since Huffman tables change no
// pixel. Sizes are cheap beside them, so every combination gets the size curve's coarse pass
// first (what the plot shows at once), and only the qualities between the coarse ones that
// bracket a setting's answer are compressed afterwards; the rest of each curve is never needed.
#include "analysis/budget.h"
#include "analysis/compression.h"
#include "analysis/jobs.h"

#include <algorithm>
#include <climits>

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

std::string EncoderSettingsText(const TAnalysisOptions& options)
{
    const std::string colour = options.Grayscale ? "grey" : ChromaText(options.Chroma);
    if (options.Progressive)
        return colour + ", progressive (optimised)";
    return colour + (options.OptimizeCoding ? ", optimised" : ", standard tables");
}

std::vector<TAnalysisOptions> SearchedSettings(const TAnalysisOptions& options)
{
    std::vector<TAnalysisOptions> settings;
    const std::vector<TJPEGChromaSubsampling> chromas =
        options.Grayscale ? std::vector{options.Chroma} : std::vector{cs420, cs422, cs444};
    const std::vector<bool> tables =
        options.Progressive ? std::vector{options.OptimizeCoding} : std::vector{false, true};
    for (TJPEGChromaSubsampling chroma : chromas)
        for (bool optimize : tables) {
            TAnalysisOptions o = options;
            o.Chroma = chroma;
            o.OptimizeCoding = optimize;
            settings.push_back(o);
        }
    return settings;
}

namespace {

// Compresses each (setting, quality) pair not known yet into its curve, longest first.
void FillSizes(std::vector<TSettingCurve>& curves, const TBitmap& source24,
               const std::vector<std::pair<size_t, int>>& wanted, const TCancelFlag& cancel,
               const TAnalysisProgress& progress, double from, double to)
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
        jobs.size(),
        [&](size_t i) {
            const auto [setting, q] = jobs[i];
            curves[setting].Sizes.Bytes[size_t(q)] =
                CompressedBytes(*CompressedAt(source24, curves[setting].Options, q, cancel));
        },
        cancel, progress, from, to);
}

}  // namespace

TSettingSearch SearchSettings(const TBitmap& source, const TAnalysisOptions& options, double target,
                              int currentQuality, const TCancelFlag& cancel,
                              const std::function<void(const TSettingSearch&)>& onCoarse,
                              const TAnalysisProgress& progress)
{
    const TAnalysisCall call(source);
    const std::unique_ptr<TBitmap> source24 = Source24(source);
    TSettingSearch search;
    for (const TAnalysisOptions& o : SearchedSettings(options))
        search.Curves.push_back(TSettingCurve{o, {}, {}, {}});
    size_t own = 0;
    while (own + 1 < search.Curves.size() && !(search.Curves[own].Options == options))
        ++own;
    const bool haveCurrent = currentQuality >= 1 && currentQuality <= 100;

    // Shares of the progress: the coarse sizes, the distance curves, the sizes near the answers.
    constexpr double CoarseShare = 0.1;
    std::vector<std::pair<size_t, int>> wanted;
    for (size_t s = 0; s < search.Curves.size(); ++s)
        for (int q : CoarseQualities())
            wanted.emplace_back(s, q);
    if (haveCurrent && own < search.Curves.size())
        wanted.emplace_back(own, currentQuality);
    FillSizes(search.Curves, *source24, wanted, cancel, progress, 0.0, CoarseShare);
    if (onCoarse)
        onCoarse(search);

    // One distance curve per chroma setting, handed to every curve of that setting, the
    // caller's own first. A setting whose every file below the best so far misses the target
    // is left after one quality: the distance falls as the quality rises (the curve's own
    // refinement rests on that too), so the highest quality still smaller than the best decides.
    std::vector<TJPEGChromaSubsampling> chromas = {options.Chroma};
    for (TJPEGChromaSubsampling c : {cs420, cs444, cs422})
        for (const TSettingCurve& curve : search.Curves)
            if (curve.Options.Chroma == c &&
                std::find(chromas.begin(), chromas.end(), c) == chromas.end())
                chromas.push_back(c);
    const std::vector<int>& coarse = CoarseQualities();
    int64_t bestBytes = 0;  // the smallest file meeting the target so far; 0: none yet
    const bool ssim = SuggestionMetric() == TMetric::Ssim;
    const double applied = SuggestionTarget(target);
    const auto meets = [&](double v) { return ssim ? v >= applied : v <= applied; };
    for (size_t k = 0; k < chromas.size(); ++k) {
        std::vector<size_t> mine;
        for (size_t s = 0; s < search.Curves.size(); ++s)
            if (search.Curves[s].Options.Chroma == chromas[k])
                mine.push_back(s);
        const TAnalysisOptions& first = search.Curves[mine.front()].Options;
        const double share = (1.0 - CoarseShare) / double(chromas.size());
        const double from = CoarseShare + share * double(k), to = from + share;
        // A probe takes the first tenth of the setting's share, its curve the rest.
        const auto part = [&progress](double a, double b) {
            if (!progress)
                return TAnalysisProgress();
            return TAnalysisProgress([&progress, a, b](double f) { progress(a + (b - a) * f); });
        };
        const double probed = from + (to - from) / 10;

        std::vector<TDistancePoint> curve;
        bool pruned = false;
        if (bestBytes > 0) {
            // The highest quality that might still be smaller than the best: below the lowest
            // coarse quality at which both tables are at least as large.
            int bound = 100;
            for (int q : coarse) {
                int64_t smallest = INT64_MAX;
                for (size_t s : mine)
                    smallest = std::min(smallest, search.Curves[s].Sizes.Bytes[size_t(q)]);
                if (smallest >= bestBytes) {
                    bound = q - 1;
                    break;
                }
            }
            pruned = bound < 1;
            if (!pruned) {
                curve = ComputeDistancesAt(*source24, first, {bound}, cancel, part(from, probed));
                pruned = !curve.empty() && !meets(curve.front().MetricValue);
            }
        }
        if (!pruned)
            curve = ComputeDistanceCurve(*source24, first, target, cancel,
                                         part(bestBytes > 0 ? probed : from, to));
        for (size_t s : mine)
            search.Curves[s].Distances = curve;
        if (pruned)
            continue;

        // The sizes between the coarse qualities around each answer, then the answers.
        wanted.clear();
        for (size_t s : mine) {
            const TSettingCurve& c = search.Curves[s];
            const TSuggestion answer = Suggest(c.Sizes, c.Distances, target, 0);
            if (!answer.TargetReached)
                continue;
            const auto above = std::lower_bound(coarse.begin(), coarse.end(), answer.Quality);
            const int high = above == coarse.end() ? 100 : *above;
            const int low = above == coarse.begin() ? 1 : *(above - 1);
            for (int q = low; q <= high; ++q)
                wanted.emplace_back(s, q);
        }
        FillSizes(search.Curves, *source24, wanted, cancel, {}, 0, 1);
        for (size_t s : mine) {
            const TSettingCurve& c = search.Curves[s];
            const TSuggestion answer = Suggest(c.Sizes, c.Distances, target, 0);
            if (answer.TargetReached && (bestBytes == 0 || answer.Bytes < bestBytes))
                bestBytes = answer.Bytes;
        }
    }

    size_t best = search.Curves.size();
    for (size_t s = 0; s < search.Curves.size(); ++s) {
        TSettingCurve& c = search.Curves[s];
        c.Suggestion = Suggest(c.Sizes, c.Distances, target, 0);
        const bool none = best == search.Curves.size();
        if (c.Suggestion.TargetReached &&
            (none || c.Suggestion.Bytes < search.Curves[best].Suggestion.Bytes))
            best = s;
    }
    if (best == search.Curves.size()) {
        // Nothing reaches the target: the caller's own options at the knee of their full curve.
        best = own;
        TSettingCurve& c = search.Curves[own];
        c.Sizes = ComputeSizeCurve(*source24, c.Options, cancel);
        c.Suggestion = Suggest(c.Sizes, c.Distances, target, 0);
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
