// PSNR and SSIM of the whole picture at several qualities.
#include "analysis/compression.h"
#include "analysis/jobs.h"
#include "jpeg/jpeg.h"

std::vector<TQualitySimilarity> MeasureSimilarityAt(const TBitmap& source, const TAnalysisOptions& options,
                                                    const std::vector<int>& qualities,
                                                    const TCancelFlag& cancel, const TAnalysisProgress& progress)
{
    CheckAnalysisSource(source);
    const std::unique_ptr<TBitmap> source24 = Source24(source);
    // The qualities are compressed and decoded side by side, one image per task; the measures
    // then run one after the other, each on every core itself.
    std::vector<std::unique_ptr<TBitmap>> decoded(qualities.size());
    RunJobs(qualities.size(), [&](size_t i) {
        decoded[i] = DecodedOf(*CompressedAt(*source24, options, qualities[i], cancel), cancel);
    }, cancel, progress, 0.0, 0.5);
    std::vector<TQualitySimilarity> out;
    for (size_t i = 0; i < qualities.size(); ++i) {
        out.push_back({qualities[i], MeasureSimilarity(source, *decoded[i], options, cancel)});
        decoded[i].reset();
        if (progress)
            progress(0.5 + 0.5 * double(i + 1) / double(qualities.size()));
    }
    return out;
}
