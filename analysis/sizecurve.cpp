// The size curve: every quality compressed by the picture classes, one image per task on the
// job pool, all tasks sharing one 24-bit source.
#include "analysis/budget.h"
#include "analysis/compression.h"
#include "analysis/jobs.h"
#include "jpeg/jpeg.h"

#include <algorithm>
#include <atomic>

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

TSizeCurve ComputeSizeCurve(const TBitmap& source, const TAnalysisOptions& options,
                            const TCancelFlag& cancel,
                            const std::function<void(const TSizeCurve&)>& onCoarse,
                            const TAnalysisProgress& progress)
{
    const TAnalysisCall call(source, options.Encoder);
    const std::unique_ptr<TBitmap> source24 = Source24(source);
    // One list of jobs, the coarse qualities first, each part highest first: the high qualities
    // take longest, and starting them first keeps every thread busy to the end. There is no wait
    // between the two parts: the threads that finish their coarse quality early go on with the
    // rest while the last coarse ones are still being compressed.
    const std::vector<int>& coarse = CoarseQualities();
    std::vector<int> order(coarse.rbegin(), coarse.rend());
    for (int q = 100; q >= 1; --q)
        if (std::find(coarse.begin(), coarse.end(), q) == coarse.end())
            order.push_back(q);

    TSizeCurve curve;  // each job writes its own element only
    std::atomic<size_t> coarseDone{0};
    RunJobs(
        order.size(),
        [&](size_t i) {
            const int q = order[i];
            curve.Bytes[size_t(q)] = CompressedBytes(*CompressedAt(*source24, options, q, cancel));
            if (i >= coarse.size())
                return;
            // The job that completes the coarse pass hands it on, copying only the coarse elements:
            // the others may be written meanwhile. The counter orders every coarse write before it.
            if (coarseDone.fetch_add(1, std::memory_order_acq_rel) + 1 == coarse.size() &&
                onCoarse) {
                TSizeCurve first;
                for (int c : coarse)
                    first.Bytes[size_t(c)] = curve.Bytes[size_t(c)];
                onCoarse(first);
            }
        },
        cancel, progress);
    return curve;
}
