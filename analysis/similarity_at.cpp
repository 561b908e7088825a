// PSNR and SSIM of the whole picture at several qualities, as one list of jobs: each quality is
// compressed and decoded whole, exactly as the preview does (a job of its own), and then
// measured in bands of rows (SSIM's window overlapping between them, similarity.h), every band a
// job. The bands of all qualities share the threads, so the stage keeps every thread busy as the
// curves do, where measuring one quality after another left most of them waiting behind the
// slowest decode.
//
// A band waits for its quality's decode, which always comes before it in the list: the threads
// take jobs in order, so that decode has already been taken by a thread that is running it, and
// nothing ever waits for a job not yet started. The decodes are spread through the list (one
// more each time a quality's bands begin), so that about twice as many decoded pictures as
// threads are held at once, each let go when its last band is measured, not every quality's.
#include "analysis/budget.h"
#include "analysis/compression.h"
#include "analysis/jobs.h"
#include "analysis/similarity.h"
#include "jpeg/jpeg.h"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace {

// One quality's decoded picture, from its decode to its last band.
struct TQualityState {
    TJobGate decodedGate;  // settled by the quality's decode
    std::unique_ptr<TBitmap> decoded;
    std::optional<TPictureRows> rows;
    std::atomic<size_t> bandsLeft{0};
    std::vector<TSimilaritySums> bands;
};

}  // namespace

TPlane LumaPlaneInBands(const TPictureRows& rows, const TCancelFlag& cancel)
{
    const int32_t height = rows.Height();
    TPlane luma = NewPlane(rows.Width(), height, 1);
    RunJobs(
        SimilarityBands(height),
        [&](size_t band) {
            const int32_t first = int32_t(band) * SimilarityBandRows;
            const int32_t last = std::min(height, first + SimilarityBandRows);
            std::vector<uint8_t> scratch;
            for (int32_t y = first; y < last; ++y)
                rows.Luma(y, luma.Row(y), scratch);
        },
        cancel);
    return luma;
}

std::vector<TQualitySimilarity> MeasureSimilarityAt(const TBitmap& source,
                                                    const TAnalysisOptions& options,
                                                    const std::vector<int>& qualities,
                                                    const TCancelFlag& cancel,
                                                    const TAnalysisProgress& progress)
{
    const TAnalysisCall call(source, options.Encoder);
    const std::unique_ptr<TBitmap> source24 = Source24(source);
    const QImage& image = source24->Image();
    const TPictureRows sourceRows(image);
    const int32_t width = image.width(), height = image.height();
    // The source's luma, once for every quality.
    const TPlane sourceLuma = LumaPlaneInBands(sourceRows, cancel);

    const size_t bandCount = SimilarityBands(height);
    std::vector<TQualityState> states(qualities.size());
    for (TQualityState& s : states) {
        s.bands.resize(bandCount);
        s.bandsLeft.store(bandCount);
    }
    // The list: the first decodes, one per thread; then each quality's bands, followed by the
    // next quality's decode. A job is (quality, band), the band SIZE_MAX for the decode.
    struct TJob {
        size_t quality, band;
    };
    constexpr size_t Decode = SIZE_MAX;
    std::vector<TJob> jobs;
    const size_t lead = std::min<size_t>(JobThreads(), qualities.size());
    for (size_t i = 0; i < lead; ++i)
        jobs.push_back({i, Decode});
    for (size_t i = 0; i < qualities.size(); ++i) {
        for (size_t b = 0; b < bandCount; ++b)
            jobs.push_back({i, b});
        if (i + lead < qualities.size())
            jobs.push_back({i + lead, Decode});
    }

    RunJobs(
        jobs.size(),
        [&](size_t index) {
            const TJob job = jobs[index];
            TQualityState& s = states[job.quality];
            if (job.band == Decode) {
                s.decodedGate.SettleBy([&] {
                    s.decoded = DecodedOf(
                        *CompressedAt(*source24, options, qualities[job.quality], cancel), cancel);
                    CheckSameSize(image, s.decoded->Image());
                    s.rows.emplace(s.decoded->Image());
                });
                return;
            }
            if (!s.decodedGate.Await())
                return;  // the decode's own failure ends the stage
            s.bands[job.band] =
                MeasureBand(sourceRows, *s.rows, &sourceLuma, job.band, !options.Grayscale, cancel);
            if (s.bandsLeft.fetch_sub(1) == 1) {
                s.rows.reset();
                s.decoded.reset();
            }
        },
        cancel, progress);

    std::vector<TQualitySimilarity> out;
    for (size_t i = 0; i < qualities.size(); ++i)
        out.push_back(
            {qualities[i], SimilarityOf(states[i].bands, width, height, options.Grayscale)});
    return out;
}
