// Cancelling: a running call stops soon after the flag is set, raises EAbort and leaves no
// thread of its own behind; many pictures made on many threads at once share nothing unsafely.
#include "tests/analysis/support.h"

#include "analysis/compression.h"
#include "analysis/jobs.h"
#include "jpeg/jpeg.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace analysistest;
using namespace testsupport;

namespace {

// Counts the codec's rows that ran on after a cancel. The codec's progress hook looks at the
// image's cancel flag at every row and, when it is clear, reads the tick counter next
// (jpeg/codec.cpp); so a reading of the counter that finds the flag set is a row that went on
// although the cancel had already been made. A thread whose row raced with the cancel that way
// sees the flag at its next row, so a sound engine has at most one such row per thread; an encode
// that ignored the flag would add every row of the rest of its picture.
class TRowsAfterCancel {
public:
    explicit TRowsAfterCancel(const TCancelFlag& cancel)
    {
        SetTickCountSource([this, &cancel] {
            ++(cancel.Cancelled() ? after_ : before_);
            return uint32_t(1);  // a clock standing still: no running notification is due
        });
    }
    ~TRowsAfterCancel() { SetTickCountSource({}); }
    TRowsAfterCancel(const TRowsAfterCancel&) = delete;
    TRowsAfterCancel& operator=(const TRowsAfterCancel&) = delete;
    int64_t Before() const { return before_.load(); }
    int64_t After() const { return after_.load(); }

private:
    std::atomic<int64_t> before_{0}, after_{0};
};

// {progressive}
class CancelSizeCurve : public ::testing::TestWithParam<bool> {};

TEST_P(CancelSizeCurve, StopsAtTheNextRowRaisesEAbortAndLeavesNoThread)
{
    // 6 megapixels: every encode has 2000 rows (and a progressive one several passes over them).
    const auto source = BitmapOf(TestPicture(3000, 2000, 5));
    const int threadsBefore = ThreadCount();
    TCancelFlag cancel;
    std::atomic<int> jobsAfterCancel{0};
    int64_t rowsAtCancel = 0;
    {
        const TRowsAfterCancel rows(cancel);
        // Cancelled when the first encode has finished, from the engine's own progress call: the
        // other threads are then in the middle of their encodes, whatever the machine's speed.
        const auto call = [&] {
            ComputeSizeCurve(*source, {GetParam(), false}, cancel, {}, [&](double fraction) {
                if (cancel.Cancelled())
                    ++jobsAfterCancel;
                else if (fraction > 0) {
                    rowsAtCancel = rows.Before();
                    cancel.Cancel();
                }
            });
        };
        EXPECT_THROW(call(), EAbort);
        RecordProperty("rows_before_cancel", std::to_string(rowsAtCancel));
        RecordProperty("rows_after_cancel", std::to_string(rows.After()));
        EXPECT_GT(rowsAtCancel, 2000) << "the first encode ran before the cancel";
        // Each thread's encode stops at its next row, and no further encode starts.
        EXPECT_LE(rows.After(), int64_t(AnalysisThreads()))
            << "rows encoded after the cancel, on " << AnalysisThreads() << " threads";
    }
    // A job that had just finished its encode may still report; none started after the cancel does.
    EXPECT_LT(jobsAfterCancel.load(), int(AnalysisThreads()));
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

INSTANTIATE_TEST_SUITE_P(Options, CancelSizeCurve, ::testing::Values(false, true));

TEST(Cancel, ACallWithTheFlagAlreadySetDoesNothingAndRaises)
{
    const auto source = BitmapOf(TestPicture(50, 40));
    TCancelFlag cancel;
    cancel.Cancel();
    EXPECT_THROW(ComputeSizeCurve(*source, {}, cancel), EAbort);
    EXPECT_THROW(MeasureSimilarity(*source, *source, {}, cancel), EAbort);
    cancel.Reset();
    EXPECT_NO_THROW(MeasureSimilarity(*source, *source, {}, cancel));
}

// The picture classes' own flag, which the engine's tasks hand to every image: a set flag stops
// the codec at its first row, so both operations end cancelled (an ending notification at 0 %)
// rather than complete (100 %), and both return normally: the cancel does not leave the image.
TEST(Cancel, AnImagesFlagStopsItsCompressionAndItsDecodeAtTheFirstRow)
{
    const auto source = BitmapOf(TestPicture(64, 48));
    const std::atomic<bool> stop{true};
    std::vector<int> endings;
    const auto listen = [&](TObject*, TProgressStage stage, uint8_t percent, bool, const TRect&,
                            const std::string&) {
        if (stage == TProgressStage::psEnding)
            endings.push_back(percent);
    };
    TJPEGImage writing;
    writing.OnProgress = listen;
    writing.SetCancelFlag(&stop);
    writing.Assign(source.get());
    EXPECT_NO_THROW(writing.EnsureCompressed());
    EXPECT_EQ(endings, std::vector<int>{0});
    EXPECT_EQ(writing.Shared()->Data, nullptr) << "a cancelled compression keeps no data";

    const Bytes jpeg = SampleJpeg(64, 48, "-grayscale");
    TMemoryStream stream;
    stream.WriteBuffer(jpeg.data(), int64_t(jpeg.size()));
    stream.SetPosition(0);
    TJPEGImage reading;
    reading.LoadFromStream(stream);
    reading.OnProgress = listen;
    reading.SetCancelFlag(&stop);
    endings.clear();
    EXPECT_NO_THROW(reading.DecodedBitmap());
    EXPECT_EQ(endings, std::vector<int>{0});
}

// Many images encoding and decoding (grey pictures carry palettes) on the pool's threads at
// once: the sanitizer build checks the shared state, and every palette made is deleted again.
TEST(Cancel, ParallelEncodesAndDecodesShareNothingUnsafely)
{
    const auto source = Source24(*BitmapOf(PalettePicture(120, 90)));
    const int palettes = LivePaletteCount();
    TCancelFlag cancel;
    std::vector<int64_t> bytes(64);
    RunJobs(
        bytes.size(),
        [&](size_t i) {
            const TAnalysisOptions options{i % 2 == 1, i % 4 < 2};
            auto image = CompressedAt(*source, options, int(i % 100) + 1, cancel);
            const auto decoded = DecodedOf(*image, cancel);
            EXPECT_EQ(decoded->Image().width(), 120);
            bytes[i] = CompressedBytes(*image);
        },
        cancel);
    for (size_t i = 0; i < bytes.size(); ++i)
        EXPECT_GT(bytes[i], 0) << i;
    EXPECT_EQ(LivePaletteCount(), palettes);
}

TEST(Jobs, EveryJobRunsOnceAndProgressEndsAtTheTop)
{
    TCancelFlag cancel;
    std::vector<std::atomic<int>> runs(500);
    std::vector<double> seen;
    RunJobs(
        runs.size(), [&](size_t i) { ++runs[i]; }, cancel, [&](double f) { seen.push_back(f); },
        0.2, 0.8);
    for (const auto& r : runs)
        EXPECT_EQ(r.load(), 1);
    ASSERT_FALSE(seen.empty());
    EXPECT_DOUBLE_EQ(seen.front(), 0.2);
    EXPECT_DOUBLE_EQ(seen.back(), 0.8);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// A cancel made by one job: a thread that had already taken its next index before it saw the flag
// may start that one job, and then stops; so at most one job per thread starts after the cancel.
TEST(Jobs, NoJobStartsOnceItsThreadHasSeenTheCancel)
{
    TCancelFlag cancel;
    std::atomic<int> started{0}, startedAfterCancel{0};
    const int threadsBefore = ThreadCount();
    EXPECT_THROW(RunJobs(
                     100000,
                     [&](size_t i) {
                         if (cancel.Cancelled())
                             ++startedAfterCancel;
                         ++started;
                         if (i == 100)
                             cancel.Cancel();
                     },
                     cancel),
                 EAbort);
    EXPECT_LE(startedAfterCancel.load(), int(AnalysisThreads()));
    EXPECT_LT(started.load(), 100000);
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

TEST(Jobs, AFailingJobStopsTheRestAndItsExceptionComesOut)
{
    TCancelFlag cancel;
    std::atomic<int> started{0};
    const int threadsBefore = ThreadCount();
    EXPECT_THROW(RunJobs(
                     10000,
                     [&](size_t i) {
                         ++started;
                         if (i == 3)
                             throw EConvertError("job 3 failed");
                         std::this_thread::sleep_for(std::chrono::microseconds(100));
                     },
                     cancel),
                 EConvertError);
    EXPECT_LT(started.load(), 10000);
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

}  // namespace
