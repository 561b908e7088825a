// The suggestion checked on the whole picture. The distance curve's tiles only estimate the
// damage; what is suggested must hold for every pixel the user will see, so the qualities around
// the suggestion are measured on the whole picture, exactly as Save As writes them.
#include "analysis/butteraugli.h"
#include "analysis/budget.h"
#include "analysis/compression.h"
#include "analysis/jobs.h"
#include "analysis/similarity.h"
#include "jpeg/jpeg.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

double TWholeMeasure::ValueOf(TTargetKind kind) const
{
    const double none = std::numeric_limits<double>::quiet_NaN();
    switch (kind) {
    case TTargetKind::Butteraugli3Norm:
        return Butteraugli3Norm.value_or(none);
    case TTargetKind::ButteraugliMax:
        return ButteraugliMax.value_or(none);
    case TTargetKind::Ssim:
        return Similarity.Ssim;
    case TTargetKind::Bytes:
        return double(Bytes);
    }
    return none;
}

TWholeMeasure MeasureWholeAt(const TBitmap& source, const TAnalysisOptions& options, int quality,
                             bool withButteraugli, const TCancelFlag& cancel,
                             const TAnalysisProgress& progress)
{
    const TAnalysisCall call(source);
    TWholeMeasure m;
    m.Quality = quality;
    std::unique_ptr<TBitmap> decoded;
    {
        const std::unique_ptr<TBitmap> source24 = Source24(source);
        const std::unique_ptr<TJPEGImage> image = CompressedAt(*source24, options, quality, cancel);
        m.Bytes = CompressedBytes(*image);
        decoded = DecodeForMeasuring(*image, &cancel.Flag());
        ThrowIfCancelled(cancel);
    }
    const bool distance = withButteraugli && ButteraugliAvailable();
    const double similarityShare = distance ? 0.1 : 1.0;
    m.Similarity = MeasureSimilarity(source, *decoded, options, cancel, [&](double f) {
        if (progress)
            progress(f * similarityShare);
    });
    if (!distance)
        return m;
    TPlane sourceRgb = RgbPlaneOf(source, cancel);
    TPlane decodedRgb = RgbPlaneOf(*decoded, cancel);
    decoded.reset();
    if (options.Grayscale) {
        sourceRgb = RgbFromLuma(LumaPlaneOf(sourceRgb, cancel), cancel);
        decodedRgb = RgbFromLuma(LumaPlaneOf(decodedRgb, cancel), cancel);
    }
    const auto result = ButteraugliCompare(sourceRgb, decodedRgb, false, cancel, [&](double f) {
        if (progress)
            progress(similarityShare + (1.0 - similarityShare) * f);
    });
    if (result) {
        m.Butteraugli3Norm = result->Norm3;
        m.ButteraugliMax = result->Max;
    }
    return m;
}

namespace {

// At most this many qualities are measured on the whole picture; 2 when the estimate is right.
constexpr int MaxWholeMeasures = 10;
// From this measure on the next quality halves the bracket instead of following the estimate,
// so a misleading estimate costs at most a few measures more.
constexpr int FollowEstimateFor = 4;

}  // namespace

TWholeCheck CheckWholePicture(const TBitmap& source, const TAnalysisOptions& options,
                              const TTarget& requested, const std::vector<TDistancePoint>& estimate,
                              const TCancelFlag& cancel, const TAnalysisProgress& progress)
{
    TWholeCheck check;
    const TTarget target = UsableTarget(requested);
    if (target.Kind == TTargetKind::Bytes) {
        check.Bracketed = true;  // the size curve is exact: nothing to check
        return check;
    }
    const TAnalysisCall call(source);
    // Everything below works on damage, larger is worse, whatever the kind.
    const auto damageOf = [&](double v) { return target.Kind == TTargetKind::Ssim ? 1.0 - v : v; };
    const double limit = damageOf(target.Value);
    const auto meets = [&](double damage) { return damage <= limit; };

    std::map<int, double> estimated;
    for (const TDistancePoint& p : estimate)
        if (p.Quality >= 1 && p.Quality <= 100)
            estimated[p.Quality] =
                damageOf(target.Kind == TTargetKind::ButteraugliMax ? p.Max : p.MetricValue);
    // The estimate at any quality, read linearly between its points (the nearest end beyond them).
    const auto estimateAt = [&](int q) -> std::optional<double> {
        if (estimated.empty())
            return std::nullopt;
        auto above = estimated.lower_bound(q);
        if (above == estimated.end())
            return std::prev(above)->second;
        if (above->first == q || above == estimated.begin())
            return above->second;
        const auto below = std::prev(above);
        const double t = double(q - below->first) / double(above->first - below->first);
        return below->second + t * (above->second - below->second);
    };

    std::map<int, double> whole;  // quality: damage measured on the whole picture
    // The estimate scaled to the whole picture by the measurement nearest to q.
    const auto predicted = [&](int q) -> std::optional<double> {
        const std::optional<double> e = estimateAt(q);
        if (!e)
            return std::nullopt;
        // A measurement beyond the estimate's ends (quality 100, where the check looks first when
        // the estimate meets the target nowhere) scales it by the end value: a rough scale, but
        // one that brings the next measure near the answer, where an unscaled estimate that is
        // a third too high would leave the search stepping down from 100.
        double ratio = 1;
        int nearest = 1000;
        for (const auto& [wq, w] : whole) {
            const std::optional<double> ew = estimateAt(wq);
            if (ew && *ew > 0 && std::abs(wq - q) < nearest) {
                nearest = std::abs(wq - q);
                ratio = w / *ew;
            }
        }
        return *e * ratio;
    };

    int stride = 1;
    int sameSide = 0;      // measures in a row after the first that moved the same end
    bool lastMet = false;  // whether the last measure met the target
    for (int step = 0; step < MaxWholeMeasures; ++step) {
        int hi = 101;  // the lowest quality measured that meets the target
        for (const auto& [q, d] : whole)
            if (meets(d)) {
                hi = q;
                break;
            }
        int lo = 0;  // the highest quality below it measured that misses
        for (const auto& [q, d] : whole)
            if (q < hi)
                lo = q;
        if ((hi <= 100 && (hi == 1 || lo == hi - 1)) || (hi == 101 && whole.count(100))) {
            check.Bracketed = true;
            break;
        }
        const int first = lo + 1, last = hi == 101 ? 100 : hi - 1;
        int next = (first + last) / 2;
        if (lo >= 1 && hi <= 100 && sameSide < 2) {
            // Measured on both sides: the whole picture's own damage, read linearly between the
            // two ends, says where the target is crossed far better than the samples' shape (on a
            // picture whose damage the samples miss, that shape is off by a third). The quality
            // just above the crossing is measured, or the one below the end that meets when the
            // crossing lies in the last step. Three measures in a row at the same end mean the
            // damage bends away from the line: the bracket is then halved once.
            const double dLo = whole[lo], dHi = whole[hi];
            const double t = dLo > dHi ? (dLo - limit) / (dLo - dHi) : 0.5;
            const double crossing = double(lo) + std::clamp(t, 0.0, 1.0) * double(hi - lo);
            next = std::clamp(int(std::ceil(crossing - 1e-9)), first, last);
        } else if (step < FollowEstimateFor && !estimated.empty()) {
            // Where no quality in the bracket is expected to meet, the search steps down from hi,
            // a step twice as long each time it meets again.
            next = std::max(first, hi == 101 ? 100 : hi - stride);
            bool found = false;
            for (int q = first; q <= last && !found; ++q)
                if (const std::optional<double> p = predicted(q); p && meets(*p)) {
                    next = q;
                    found = true;
                }
            stride = found ? 1 : stride * 2;
        }
        // Measure k spans [1 - 2^-k, 1 - 2^-(k+1)] of the progress.
        const double from = 1.0 - std::ldexp(1.0, -step), to = 1.0 - std::ldexp(1.0, -step - 1);
        TWholeMeasure m =
            MeasureWholeAt(source, options, next, target.NeedsButteraugli(), cancel, [&](double f) {
                if (progress)
                    progress(from + (to - from) * f);
            });
        const double value = m.ValueOf(target.Kind);
        if (std::isnan(value))
            break;  // butteraugli measures nothing here (a picture below 8 x 8 pixels)
        whole[next] = damageOf(value);
        const bool met = meets(whole[next]);
        sameSide = step > 0 && met == lastMet ? sameSide + 1 : 0;
        lastMet = met;
        check.Measured.push_back(std::move(m));
    }
    std::sort(check.Measured.begin(), check.Measured.end(),
              [](const TWholeMeasure& a, const TWholeMeasure& b) { return a.Quality < b.Quality; });
    for (const auto& [q, d] : whole)
        if (meets(d)) {
            check.Reached = true;
            check.Quality = q;
            break;
        }
    if (check.Reached)
        for (const auto& [q, d] : whole)
            if (q > check.Quality && !meets(d))
                check.Monotone = false;
    if (progress)
        progress(1.0);
    return check;
}
