// The distance curve's estimate against the whole picture, the suggestion checked on the whole
// picture, and grey measured on the file's own grey.
#include "tests/analysis/support.h"

#include "analysis/analysis.h"
#include "analysis/jobs.h"
#include "jpeg/jpeg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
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

// The check measures what its answer needs: the answer and the quality below it, and only the
// steps a wrong estimate adds beside them. A guess made beside a needed measure (threads to spare)
// is kept when the search goes on to it and dropped the moment it does not, never finished for
// nothing; a check held to fewer than half the threads (the files of a batch side by side) makes
// none. The estimate is the whole picture's own damage around the answer, read at its own
// quality or one quality off, so what the search must measure is known. Columns: name, the
// qualities the estimate is shifted by (+1: it reads each quality's damage from the quality
// above, one too hopeful), threads held to one, then the qualities measured (from the answer) and
// the guesses made and dropped.
struct NeedCase {
    const char* name;
    int shift;
    bool oneThread;
    std::vector<int> measured;
    int guesses, dropped;
};

void PrintTo(const NeedCase& c, std::ostream* os) { *os << c.name; }

class WholeMeasuresMade : public ::testing::TestWithParam<NeedCase> {};

TEST_P(WholeMeasuresMade, AreTheAnswerAndTheQualityBelowAndTheStepsTheEstimateAdds)
{
    if (!ButteraugliAvailable())
        GTEST_SKIP() << "butteraugli is not available";
    if (AnalysisThreads() < 3)
        GTEST_SKIP() << "the guesses are counted against one thread: three or more are needed";
    const NeedCase& c = GetParam();
    const auto source = BitmapOf(SkyPicture(1280, 960));
    const TAnalysisOptions options;
    const TTarget target{TTargetKind::Butteraugli3Norm, 1.0};
    TCancelFlag never;
    const TWholeCheck first = CheckWholePicture(
        *source, options, target, ComputeDistanceCurve(*source, options, target, never), never);
    ASSERT_TRUE(first.Reached && first.Bracketed);
    const int answer = first.Quality;
    ASSERT_GT(answer, 6);
    ASSERT_LT(answer, 95);

    std::map<int, double> whole;
    for (int q = answer - 5; q <= answer + 5; ++q)
        whole[q] = *MeasureWholeAt(*source, options, q, true, never).Butteraugli3Norm;
    std::vector<TDistancePoint> estimate;
    for (int q = answer - 4; q <= answer + 4; ++q)
        estimate.push_back({q, whole.at(q + c.shift), whole.at(q + c.shift)});

    std::optional<TThreadCap> cap;
    if (c.oneThread)
        cap.emplace(1);
    const TWholeCheck check = CheckWholePicture(*source, options, target, estimate, never);
    cap.reset();
    EXPECT_EQ(check.Quality, answer);
    EXPECT_TRUE(check.Bracketed);
    std::vector<int> measured;
    for (const TWholeMeasure& m : check.Measured)
        measured.push_back(m.Quality - answer);
    EXPECT_EQ(measured, c.measured);
    EXPECT_EQ(check.Guesses, c.guesses);
    EXPECT_EQ(check.GuessesDropped, c.dropped);
}

INSTANTIATE_TEST_SUITE_P(
    Estimates, WholeMeasuresMade,
    ::testing::Values(
        // The first measure is the answer; the guess beside it, the quality below, is kept.
        NeedCase{"Exact", 0, false, {-1, 0}, 1, 0},
        NeedCase{"ExactOnOneThread", 0, true, {-1, 0}, 0, 0},
        // The first measure misses: its guess (the quality below it) is dropped; the estimate
        // scaled by that measure then lands one above the answer (the damage flattens there), and
        // the crossing read between the two measures is the answer.
        NeedCase{"OneQualityTooHopeful", 1, false, {-1, 0, 1}, 2, 1},
        NeedCase{"OneQualityTooHopefulOnOneThread", 1, true, {-1, 0, 1}, 0, 0},
        // One above the answer meets, and so does its guess (the answer); having met twice the
        // search steps down two, then reads the crossing between the two sides.
        NeedCase{"OneQualityTooCautious", -1, false, {-2, -1, 0, 1}, 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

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
