// The suggested quality from the distance curve, or the knee of the size curve where the target
// is never reached.
#include "analysis/analysis.h"

#include <algorithm>

const char* MetricName(TMetric metric) { return metric == TMetric::Ssim ? "SSIM" : "butteraugli"; }

TMetric SuggestionMetric() { return ButteraugliAvailable() ? TMetric::Butteraugli : TMetric::Ssim; }

double SuggestionTarget(double requested)
{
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
        const double below = double(q - 1) / 99.0 - (double(sizes.Bytes[size_t(q)]) - low) / span;
        if (below > best) {
            best = below;
            knee = q;
        }
    }
    return knee;
}

TSuggestion Suggest(const TSizeCurve& sizes, const std::vector<TDistancePoint>& distances,
                    double target, int currentQuality)
{
    TSuggestion s;
    s.Metric = SuggestionMetric();
    s.Target = SuggestionTarget(target);
    const bool ssim = s.Metric == TMetric::Ssim;
    std::vector<TDistancePoint> points = distances;
    std::sort(points.begin(), points.end(),
              [](const TDistancePoint& a, const TDistancePoint& b) { return a.Quality < b.Quality; });
    for (const TDistancePoint& p : points) {
        const bool meets = ssim ? p.MetricValue >= s.Target : p.MetricValue <= s.Target;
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
    s.SavedAgainst90 = at90 - s.Bytes;
    s.PercentSmallerThan90 = at90 > 0 ? 100.0 * double(s.SavedAgainst90) / double(at90) : 0.0;
    if (currentQuality >= 1 && currentQuality <= 100)
        s.SavedAgainstCurrent = sizes.Bytes[size_t(currentQuality)] - s.Bytes;
    return s;
}
