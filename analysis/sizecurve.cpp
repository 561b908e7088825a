// The size curve: every quality compressed by the picture classes, one image per task on the
// job pool, all tasks sharing one 24-bit source.
#include "analysis/compression.h"
#include "analysis/jobs.h"
#include "jpeg/jpeg.h"

#include <algorithm>

bool TSizeCurve::Complete() const
{
    return std::all_of(Bytes.begin() + 1, Bytes.end(), [](int64_t b) { return b > 0; });
}

const std::vector<int>& CoarseQualities()
{
    static const std::vector<int> qualities = {1,  5,  10, 20, 30, 40, 50, 60, 70, 75,
                                               80, 85, 88, 90, 92, 94, 96, 98, 99, 100};
    return qualities;
}

namespace {

// Compresses the given qualities into curve, highest first: those take longest, and starting
// them first keeps every thread busy to the end.
void Measure(const TBitmap& source24, const TAnalysisOptions& options, std::vector<int> qualities,
             TSizeCurve& curve, const TCancelFlag& cancel, const TAnalysisProgress& progress,
             double from, double to)
{
    std::sort(qualities.rbegin(), qualities.rend());
    RunJobs(qualities.size(), [&](size_t i) {
        const int q = qualities[i];
        curve.Bytes[size_t(q)] = CompressedBytes(*CompressedAt(source24, options, q, cancel));
    }, cancel, progress, from, to);
}

}  // namespace

TSizeCurve ComputeSizeCurve(const TBitmap& source, const TAnalysisOptions& options,
                            const TCancelFlag& cancel,
                            const std::function<void(const TSizeCurve&)>& onCoarse,
                            const TAnalysisProgress& progress)
{
    CheckAnalysisSource(source);
    const std::unique_ptr<TBitmap> source24 = Source24(source);
    TSizeCurve curve;  // each task writes its own element only
    const std::vector<int>& coarse = CoarseQualities();
    // The coarse pass is a fifth of the qualities but, being dense at the top, about a third of
    // the work.
    const double coarseShare = 0.35;
    Measure(*source24, options, coarse, curve, cancel, progress, 0.0, coarseShare);
    if (onCoarse)
        onCoarse(curve);
    std::vector<int> rest;
    for (int q = 1; q <= 100; ++q)
        if (curve.Bytes[size_t(q)] == 0)
            rest.push_back(q);
    Measure(*source24, options, rest, curve, cancel, progress, coarseShare, 1.0);
    return curve;
}
