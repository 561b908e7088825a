// The suggested quality: from the whole-picture check or the estimate of a distance or SSIM
// target, from the exact size curve for a byte budget, or the knee of the size curve where the
// target is never reached.
#include "analysis/analysis.h"

#include <algorithm>
#include <cmath>

// Turns measurements into one suggested quality with its size and savings. One Suggest overload
// takes a bare number and reads distance points; the other takes a TTarget and prefers a
// whole-picture check over those points when one is passed. For distance and SSIM targets both
// settle on SizeCurveKnee if nothing meets the goal. The chosen quality then indexes the size
// curve directly, so it has to lie in 1 to 100 before any size is read.
double EstimateValueOf(const TTarget& target, const TDistancePoint& point)
{
    return target.Kind == TTargetKind::ButteraugliMax ? point.Max : point.MetricValue;
}

const char* MetricName(TMetric metric) { return metric == TMetric::Ssim ? "SSIM" : "butteraugli"; }

TMetric SuggestionMetric() { return ButteraugliAvailable() ? TMetric::Butteraugli : TMetric::Ssim; }

double SuggestionTarget(double requested)
{
    // Without butteraugli the number is read as an SSIM, so a value outside (0, 1] falls back: 1.5
    // becomes 0.98, while 0.95 stays.
    if (!ButteraugliAvailable() && !(requested > 0 && requested <= 1))
        return DefaultSsimTarget;
    return requested;
}

int SizeCurveKnee(const TSizeCurve& sizes)
{
    const double low = double(sizes.Bytes[1]);
    const double span = double(sizes.Bytes[100]) - low;
    if (!sizes.Complete() || span <= 0)
        return 90;  // no curve to read a knee from: the common default
    int knee = 1;
    double best = -1;
    for (int q = 1; q <= 100; ++q) {
        // Quality and size are both scaled to 0..1, and the knee is where size lags quality the
        // most. With 10000 bytes at quality 1, 100000 at 100 and 28000 at 80, quality 80 scores
        // 79/99 - 0.2, about 0.60.
        const double below = double(q - 1) / 99.0 - (double(sizes.Bytes[size_t(q)]) - low) / span;
        // The strict comparison keeps the lowest quality on a tie.
        if (below > best) {
            best = below;
            knee = q;
        }
    }
    return knee;
}

// The points must carry values of the metric SuggestionMetric names; this is not checked here.
TSuggestion Suggest(const TSizeCurve& sizes, const std::vector<TDistancePoint>& distances,
                    double target, int currentQuality)
{
    TSuggestion s;
    const bool ssim = SuggestionMetric() == TMetric::Ssim;
    s.Goal = {ssim ? TTargetKind::Ssim : TTargetKind::Butteraugli3Norm, SuggestionTarget(target)};
    std::vector<TDistancePoint> points = distances;
    // Sorted by rising quality, the first point that meets the goal is the lowest such quality.
    std::sort(points.begin(), points.end(), [](const TDistancePoint& a, const TDistancePoint& b) {
        return a.Quality < b.Quality;
    });
    for (const TDistancePoint& p : points) {
        const bool meets = s.Goal.MetBy(p.MetricValue);
        if (meets && p.Quality >= 1 && p.Quality <= 100) {
            s.Quality = p.Quality;
            s.TargetReached = true;
            break;
        }
    }
    if (!s.TargetReached)
        s.Quality = SizeCurveKnee(sizes);
    s.Bytes = sizes.Bytes[size_t(s.Quality)];
    const int64_t at90 = sizes.Bytes[90];
    // Negative when the suggestion is larger than quality 90. With 200000 bytes at 90 and 150000
    // suggested, 50000 bytes or 25 percent are saved.
    s.SavedAgainst90 = at90 - s.Bytes;
    s.PercentSmallerThan90 = at90 > 0 ? 100.0 * double(s.SavedAgainst90) / double(at90) : 0.0;
    if (currentQuality >= 1 && currentQuality <= 100)
        s.SavedAgainstCurrent = sizes.Bytes[size_t(currentQuality)] - s.Bytes;
    return s;
}

namespace {

// Call only once s.Quality is final. A current quality outside 1 to 100 leaves SavedAgainstCurrent
// untouched.
void AddSavings(TSuggestion& s, const TSizeCurve& sizes, int currentQuality)
{
    s.Bytes = sizes.Bytes[size_t(s.Quality)];
    const int64_t at90 = sizes.Bytes[90];
    s.SavedAgainst90 = at90 - s.Bytes;
    s.PercentSmallerThan90 = at90 > 0 ? 100.0 * double(s.SavedAgainst90) / double(at90) : 0.0;
    if (currentQuality >= 1 && currentQuality <= 100)
        s.SavedAgainstCurrent = sizes.Bytes[size_t(currentQuality)] - s.Bytes;
}

}  // namespace

TSuggestion Suggest(const TSizeCurve& sizes, const std::vector<TDistancePoint>& estimate,
                    const TTarget& requested, int currentQuality, const TWholeCheck* check)
{
    TSuggestion s;
    s.Goal = UsableTarget(requested);
    if (s.Goal.Kind == TTargetKind::Bytes) {
        // The exact sizes decide: the highest quality that fits, whatever the curve does below it.
        s.Estimate = false;
        // A size of 0 would fit any budget, so elements that are not positive are passed over.
        for (int q = 100; q >= 1 && !s.TargetReached; --q)
            if (sizes.Bytes[size_t(q)] > 0 && s.Goal.MetBy(double(sizes.Bytes[size_t(q)]))) {
                s.Quality = q;
                s.TargetReached = true;
            }
        // Even the smallest quality may exceed the budget; 1 is then given with TargetReached
        // still false.
        if (!s.TargetReached)
            s.Quality = 1;
        AddSavings(s, sizes, currentQuality);
        // Must follow AddSavings, which fills in Bytes.
        s.Value = double(s.Bytes);
        return s;
    }
    // Once a check is given the estimate is ignored, even if the check did not reach the target.
    if (check) {
        s.Estimate = false;
        s.Monotone = check->Monotone;
        s.TargetReached = check->Reached;
        if (check->Reached) {
            s.Quality = check->Quality;
            for (const TWholeMeasure& m : check->Measured)
                if (m.Quality == check->Quality)
                    s.Value = m.ValueOf(s.Goal.Kind);
        }
    } else {
        std::vector<TDistancePoint> points = estimate;
        std::sort(
            points.begin(), points.end(),
            [](const TDistancePoint& a, const TDistancePoint& b) { return a.Quality < b.Quality; });
        for (const TDistancePoint& p : points) {
            const double v = EstimateValueOf(s.Goal, p);
            if (p.Quality >= 1 && p.Quality <= 100 && s.Goal.MetBy(v)) {
                s.Quality = p.Quality;
                s.TargetReached = true;
                s.Value = v;
                break;
            }
        }
    }
    // Shared by both branches; Value keeps its initial state here, as no measure met the goal.
    if (!s.TargetReached)
        s.Quality = SizeCurveKnee(sizes);
    AddSavings(s, sizes, currentQuality);
    return s;
}
