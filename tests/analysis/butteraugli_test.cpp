// Butteraugli: the tiled map against one call on the whole picture, the 3-norm against libjxl's
// own, grey and tiny pictures, the distance curve and its suggestion, and cancelling the stage
// (its workers are killed; tests/analysis/worker_test.cpp holds the tighter checks).
#include "tests/analysis/support.h"

#include "analysis/butteraugli.h"
#include "analysis/compression.h"
#include "analysis/jobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace analysistest;
using namespace testsupport;

namespace {

class Butteraugli : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ButteraugliAvailable())
            GTEST_SKIP() << "this build has no butteraugli (libjxl without its API)";
    }
    TCancelFlag cancel;
};

TEST_F(Butteraugli, TheTiledMapEqualsOneCallOnTheWhole1MegapixelPicture)
{
    const auto source = BitmapOf(TestPicture(1000, 1000, 11));
    const auto decoded = RoundTrip(*source, {}, 40);
    const TPlane a = RgbPlaneOf(*source, cancel), b = RgbPlaneOf(*decoded, cancel);
    double libraryNorm = 0;
    const std::vector<float> whole = ButteraugliMapOf(a, b, cancel, &libraryNorm);
    const auto tiled = ButteraugliCompare(a, b, true, cancel);
    ASSERT_TRUE(tiled);
    ASSERT_EQ(tiled->Map.Values.size(), whole.size());
    double worst = 0;
    TDistanceSums sums;
    for (size_t i = 0; i < whole.size(); ++i) {
        worst = std::max(worst, double(std::abs(tiled->Map.Values[i] - whole[i])));
        sums.AddValue(whole[i]);
    }
    EXPECT_LT(worst, 0.01);
    // The norm is butteraugli's own, so over the stitched map it is the library's figure.
    EXPECT_NEAR(sums.Norm3(), libraryNorm, 1e-4);
    EXPECT_NEAR(tiled->Norm3, libraryNorm, 0.01);
    EXPECT_NEAR(tiled->Max, sums.Max, 0.01);
    EXPECT_GT(tiled->Norm3, 0.5) << "quality 40 shows";
}

// {width, height, grayscale, quality}
using ReadoutCase = std::tuple<int, int, bool, int>;
class ButteraugliReadouts : public Butteraugli,
                            public ::testing::WithParamInterface<ReadoutCase> {};

TEST_P(ButteraugliReadouts, GiveADistanceThatFallsWithQuality)
{
    const auto [width, height, grayscale, quality] = GetParam();
    const auto source = BitmapOf(TestPicture(width, height, 2));
    const TAnalysisOptions options{false, grayscale};
    const auto low = RoundTrip(*source, options, quality);
    const auto high = RoundTrip(*source, options, 98);
    const TReadouts r = MeasureReadouts(*source, *low, options, quality, 1234, true, cancel);
    const TReadouts best = MeasureReadouts(*source, *high, options, 98, 5678, false, cancel);
    ASSERT_TRUE(r.Butteraugli3Norm && r.ButteraugliMax && best.Butteraugli3Norm);
    EXPECT_GT(*r.Butteraugli3Norm, *best.Butteraugli3Norm);
    EXPECT_GE(*r.ButteraugliMax, *r.Butteraugli3Norm);
    EXPECT_EQ(r.Map.Width, width);
    EXPECT_EQ(r.Map.Height, height);
    EXPECT_EQ(r.Map.Values.size(), size_t(width) * size_t(height));
    EXPECT_TRUE(best.Map.Empty()) << "no map asked for";
}

INSTANTIATE_TEST_SUITE_P(Pictures, ButteraugliReadouts,
                         ::testing::Values(ReadoutCase{8, 8, false, 20},
                                           ReadoutCase{101, 75, false, 30},
                                           ReadoutCase{101, 75, true, 30},
                                           ReadoutCase{700, 350, false, 50}));

TEST_F(Butteraugli, PicturesBelow8PixelsHaveNoDistanceAndDoNotFail)
{
    const auto source = BitmapOf(TestPicture(5, 30));
    const auto decoded = RoundTrip(*source, {}, 20);
    const TReadouts r = MeasureReadouts(*source, *decoded, {}, 20, 100, true, cancel);
    EXPECT_FALSE(r.Butteraugli3Norm);
    EXPECT_TRUE(r.Map.Empty());
    EXPECT_TRUE(ComputeDistanceCurve(*source, {}, 1.5, cancel).empty());
}

TEST_F(Butteraugli, TheDistanceCurveIsRefinedAroundTheTargetAndTheSuggestionMeetsIt)
{
    const auto source = BitmapOf(TestPicture(640, 512, 4));
    const TSizeCurve sizes = ComputeSizeCurve(*source, {}, cancel);
    // A target between what the lowest and the highest first qualities give.
    const std::vector<TDistancePoint> probe = ComputeDistanceCurve(*source, {}, 1.5, cancel);
    ASSERT_GE(probe.size(), 10u);
    ASSERT_LE(probe.size(), 13u);
    EXPECT_TRUE(std::is_sorted(
        probe.begin(), probe.end(),
        [](const TDistancePoint& a, const TDistancePoint& b) { return a.Quality < b.Quality; }));
    EXPECT_GT(probe.front().MetricValue, probe.back().MetricValue);
    const double target = (probe.front().MetricValue + probe.back().MetricValue) / 2;
    const std::vector<TDistancePoint> curve = ComputeDistanceCurve(*source, {}, target, cancel);
    const TSuggestion s = Suggest(sizes, curve, target, 90);
    ASSERT_TRUE(s.TargetReached);
    EXPECT_EQ(s.Metric(), TMetric::Butteraugli);
    // The refinement closed in on the target: a quality at most 3 below the suggestion was
    // measured and misses it (the first qualities lie up to 20 apart).
    int missed = 0;
    for (const TDistancePoint& p : curve)
        if (p.Quality < s.Quality && p.MetricValue > target)
            missed = p.Quality;
    EXPECT_GE(missed, s.Quality - 3) << "suggested " << s.Quality;
    EXPECT_EQ(s.Bytes, sizes.Bytes[size_t(s.Quality)]);
}

TEST_F(Butteraugli, CancellingTheReadoutsMeasuresNoFurtherTile)
{
    // 7 megapixels: 80 tiles, several rounds of tiles on every thread.
    const auto source = BitmapOf(TestPicture(3000, 2400, 9));
    const auto decoded = RoundTrip(*source, {}, 50);
    const int threadsBefore = ThreadCount();
    // Cancelled as the first tile is done (PSNR and SSIM take the progress up to 0.1); tiles are
    // counted as they end, by the job pool's progress calls.
    int tilesAfterCancel = 0;
    const auto call = [&] {
        MeasureReadouts(*source, *decoded, {}, 50, 1, true, cancel, [&](double f) {
            if (cancel.Cancelled())
                ++tilesAfterCancel;
            else if (f > 0.1)
                cancel.Cancel();
        });
    };
    EXPECT_THROW(call(), EAbort);
    // Only a tile that had come back before the cancel may still be reported, one per thread at
    // most besides the one that cancelled; an engine that ran on through its rounds reports the
    // rest of the 80. That the tiles under way are killed rather than waited for is checked with
    // a worker that never answers (worker_test.cpp); how soon, by BM_CancelDuringButteraugli.
    EXPECT_LT(tilesAfterCancel, int(AnalysisThreads()));
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

}  // namespace

namespace {

// Only in a build without butteraugli (-DPELORANT_BUTTERAUGLI=OFF, or a libjxl of 0.9 or later).
TEST(WithoutButteraugli, TheCurveHoldsSsimOnTheTilesAndTheSuggestionSaysSo)
{
    if (ButteraugliAvailable())
        GTEST_SKIP() << "butteraugli is available: the SSIM stand-in is not used";
    const auto source = BitmapOf(TestPicture(300, 200, 4));
    TCancelFlag cancel;
    const std::vector<TDistancePoint> curve = ComputeDistanceCurve(*source, {}, 1.5, cancel);
    ASSERT_GE(curve.size(), 10u);
    for (const TDistancePoint& p : curve) {
        EXPECT_GT(p.MetricValue, 0.0);
        EXPECT_LE(p.MetricValue, 1.0);
    }
    EXPECT_LT(curve.front().MetricValue, curve.back().MetricValue) << "SSIM rises with quality";
    const TSuggestion s = Suggest(ComputeSizeCurve(*source, {}, cancel), curve, 1.5, 90);
    EXPECT_EQ(s.Metric(), TMetric::Ssim);
    EXPECT_DOUBLE_EQ(s.Target(), DefaultSsimTarget);
    const TReadouts r =
        MeasureReadouts(*source, *RoundTrip(*source, {}, 50), {}, 50, 1, true, cancel);
    EXPECT_FALSE(r.Butteraugli3Norm);
    EXPECT_TRUE(r.Map.Empty());
}

}  // namespace
