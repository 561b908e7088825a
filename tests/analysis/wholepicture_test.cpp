// The distance curve's estimate against the whole picture, the suggestion checked on the whole
// picture, and grey measured on the file's own grey.
#include "tests/analysis/support.h"

#include "analysis/analysis.h"
#include "jpeg/jpeg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace analysistest;

enum class TPicture { MiddleDetail, Sky, Discs, Ramp };

const char* NameOf(TPicture p)
{
    switch (p) {
    case TPicture::MiddleDetail:
        return "MiddleDetail";
    case TPicture::Sky:
        return "Sky";
    case TPicture::Discs:
        return "Discs";
    case TPicture::Ramp:
        return "Ramp";
    }
    return "Picture";
}

// A case's name from its fields, never from its bytes: a struct's padding holds whatever was
// there, so a name made of it differs from the listing of the tests to their run.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    const Case& c = info.param;
    return std::string(NameOf(c.picture)) + std::to_string(c.width) + "x" +
           std::to_string(c.height) + (c.grayscale ? "Grey" : "Colour") + "_" +
           std::to_string(info.index);
}

QImage Make(TPicture p, int width, int height)
{
    switch (p) {
    case TPicture::MiddleDetail:
        return MiddleDetailPicture(width, height);
    case TPicture::Sky:
        return SkyPicture(width, height);
    case TPicture::Discs:
        return DiscsPicture(width, height);
    case TPicture::Ramp:
        return GreyRampPicture(width, height);
    }
    return {};
}

// Columns: picture, width, height, grey mode.
struct CurveCase {
    TPicture picture;
    int width, height;
    bool grayscale;
};

class SampledCurve : public ::testing::TestWithParam<CurveCase> {};

TEST_P(SampledCurve, StaysWithinTenPercentOfTheWholePicture)
{
    if (!ButteraugliAvailable())
        GTEST_SKIP() << "butteraugli is not available";
    const CurveCase& c = GetParam();
    const auto source = BitmapOf(Make(c.picture, c.width, c.height));
    const TAnalysisOptions options{false, c.grayscale};
    TCancelFlag never;
    const std::vector<TDistancePoint> curve =
        ComputeDistanceCurve(*source, options, TTarget{}, never);
    ASSERT_GE(curve.size(), 9u);
    for (const TDistancePoint& p : curve) {
        const TWholeMeasure whole = MeasureWholeAt(*source, options, p.Quality, true, never);
        ASSERT_TRUE(whole.Butteraugli3Norm);
        EXPECT_NEAR(p.MetricValue / *whole.Butteraugli3Norm, 1.0, 0.10)
            << "quality " << p.Quality << ": sampled " << p.MetricValue << ", whole "
            << *whole.Butteraugli3Norm;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, SampledCurve,
    ::testing::Values(
        // All the damage in the middle, flat edges: a grid along the edges misses it.
        CurveCase{TPicture::MiddleDetail, 1280, 960, false},
        CurveCase{TPicture::MiddleDetail, 800, 1100, true},
        // Damage in the smooth sky, where it shows, and in the texture below.
        CurveCase{TPicture::Sky, 1600, 1000, false},
        // Saturated discs of flat colour: their edges carry the worst damage, and contrast taken
        // over red, green and blue together counted the colour itself as texture that hides it.
        CurveCase{TPicture::Discs, 1600, 1200, false}),
    CaseName<CurveCase>);

// Columns: picture, width, height, grey mode, target.
struct CheckCase {
    TPicture picture;
    int width, height;
    bool grayscale;
    TTarget target;
};

class WholePictureCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(WholePictureCheck, SuggestsTheLowestQualityThatMeetsTheTargetWithTheOneBelowMissingIt)
{
    const CheckCase& c = GetParam();
    if (c.target.NeedsButteraugli() && !ButteraugliAvailable())
        GTEST_SKIP() << "butteraugli is not available";
    const auto source = BitmapOf(Make(c.picture, c.width, c.height));
    const TAnalysisOptions options{false, c.grayscale};
    TCancelFlag never;
    std::vector<TDistancePoint> estimate;
    if (c.target.Kind == TTargetKind::Ssim) {
        for (const TQualitySimilarity& s :
             MeasureSimilarityAt(*source, options, {40, 60, 75, 85, 93}, never))
            estimate.push_back({s.Quality, s.Similarity.Ssim, 0});
    } else {
        estimate = ComputeDistanceCurve(*source, options, c.target, never);
    }
    const TWholeCheck check = CheckWholePicture(*source, options, c.target, estimate, never);
    ASSERT_TRUE(check.Reached);
    ASSERT_TRUE(check.Bracketed);
    ASSERT_GT(check.Quality, 1);

    // The oracle: the read-outs of the two qualities, decoded apart from the check.
    const auto valueAt = [&](int quality) {
        const TReadouts r =
            MeasureReadouts(*source, *RoundTripForMeasuring(*source, options, quality), options,
                            quality, 0, false, never);
        return c.target.Kind == TTargetKind::Ssim             ? r.Ssim
               : c.target.Kind == TTargetKind::ButteraugliMax ? *r.ButteraugliMax
                                                              : *r.Butteraugli3Norm;
    };
    EXPECT_TRUE(c.target.MetBy(valueAt(check.Quality))) << "quality " << check.Quality;
    EXPECT_FALSE(c.target.MetBy(valueAt(check.Quality - 1))) << "quality " << check.Quality - 1;

    TSizeCurve sizes;
    for (int q = 1; q <= 100; ++q)
        sizes.Bytes[size_t(q)] = 1000 + q;
    const TSuggestion s = Suggest(sizes, estimate, c.target, 0, &check);
    EXPECT_EQ(s.Quality, check.Quality);
    EXPECT_FALSE(s.Estimate);
    EXPECT_TRUE(s.TargetReached);
    EXPECT_EQ(s.Goal, c.target);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, WholePictureCheck,
    ::testing::Values(
        CheckCase{TPicture::Sky, 1600, 1000, false, {TTargetKind::Butteraugli3Norm, 1.0}},
        CheckCase{TPicture::Sky, 1280, 960, true, {TTargetKind::Butteraugli3Norm, 1.0}},
        CheckCase{TPicture::Sky, 1280, 960, false, {TTargetKind::ButteraugliMax, 3.0}},
        CheckCase{TPicture::Ramp, 1280, 960, false, {TTargetKind::Ssim, 0.99}}),
    CaseName<CheckCase>);

// The check reads the crossing from its own whole-picture measures once it has one on each side,
// so an estimate that is a third off (the samples missing where the damage is) costs a measure or
// two more, not a search of the whole range: a bisection over 1..100 takes seven. The answer is
// the one an accurate estimate leads to. Columns: the factor the estimate is off by.
class MisleadingEstimate : public ::testing::TestWithParam<double> {};

TEST_P(MisleadingEstimate, CostsAFewWholePictureMeasuresAndGivesTheSameAnswer)
{
    if (!ButteraugliAvailable())
        GTEST_SKIP() << "butteraugli is not available";
    const auto source = BitmapOf(SkyPicture(1280, 960));
    const TAnalysisOptions options;
    const TTarget target{TTargetKind::Butteraugli3Norm, 1.0};
    TCancelFlag never;
    const std::vector<TDistancePoint> estimate =
        ComputeDistanceCurve(*source, options, target, never);
    const TWholeCheck honest = CheckWholePicture(*source, options, target, estimate, never);
    ASSERT_TRUE(honest.Reached && honest.Bracketed);

    std::vector<TDistancePoint> misleading = estimate;
    for (TDistancePoint& p : misleading) {
        p.MetricValue *= GetParam();
        p.Max *= GetParam();
    }
    const TWholeCheck check = CheckWholePicture(*source, options, target, misleading, never);
    EXPECT_TRUE(check.Reached && check.Bracketed);
    EXPECT_EQ(check.Quality, honest.Quality);
    const auto listed = [](const TWholeCheck& c) {
        std::string text;
        for (const TWholeMeasure& m : c.Measured)
            text += " " + std::to_string(m.Quality) + ":" + std::to_string(*m.Butteraugli3Norm);
        return text;
    };
    EXPECT_LE(check.Measured.size(), 5u) << "measured" << listed(check);
    EXPECT_LE(honest.Measured.size(), 4u) << "measured" << listed(honest);
}

INSTANTIATE_TEST_SUITE_P(OffBy, MisleadingEstimate, ::testing::Values(0.6, 0.75, 1.35),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return "Times" + std::to_string(int(info.param * 100));
                         });

// Columns: quality, progressive.
class GreyMeasures : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(GreyMeasures, ComparePlainGreyNotTheDisplaysDither)
{
    if (!testsupport::HaveCodecTools())
        GTEST_SKIP() << "cjpeg/djpeg are not installed";
    const auto [quality, progressive] = GetParam();
    const QImage ramp = GreyRampPicture(640, 200);
    const auto source = BitmapOf(ramp);
    const TAnalysisOptions options{progressive, true};
    TCancelFlag never;
    const TWholeMeasure m = MeasureWholeAt(*source, options, quality, false, never);

    // The reference: cjpeg's grey file decoded by djpeg with no colour map, against the ramp's
    // own grey (R = G = B, so its luma is that value).
    testsupport::Bytes jpeg = testsupport::Cjpeg(CjpegSwitches(quality, options), ramp);
    EXPECT_EQ(int64_t(jpeg.size()), m.Bytes);
    testsupport::Bytes pgm;
    ASSERT_TRUE(testsupport::RunTool("djpeg", "-pnm", jpeg, pgm));
    const size_t header = pgm.size() - size_t(640 * 200);
    double squares = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 640; ++x) {
            const double e =
                double(ramp.constScanLine(y)[x * 3]) - double(pgm[header + size_t(y * 640 + x)]);
            squares += e * e;
        }
    const double psnr = 10 * std::log10(255.0 * 255.0 / (squares / (640.0 * 200.0)));
    EXPECT_NEAR(m.Similarity.PsnrLuma, psnr, 1e-6);
    EXPECT_NEAR(m.Similarity.PsnrRgb, psnr, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Qualities, GreyMeasures,
                         ::testing::Combine(::testing::Values(30, 75, 95), ::testing::Bool()));

}  // namespace
