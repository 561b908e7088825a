// The suggestion from a distance curve and a size curve, and the knee used where the target is
// never reached.
#include "analysis/analysis.h"

#include <gtest/gtest.h>

namespace {

// A convex size curve: bytes grow slowly, then fast towards quality 100.
TSizeCurve ConvexCurve()
{
    // Each quality up to 80 adds 100 bytes, then a square term takes over: 9000 bytes at 80, 9600
    // at 81, 60000 at 90 and 211000 at 100. Sizes rise strictly, so a test that needs two equal
    // sizes has to set them itself.
    TSizeCurve c;
    for (int q = 1; q <= 100; ++q)
        c.Bytes[size_t(q)] =
            1000 + int64_t(q) * 100 + (q > 80 ? int64_t(q - 80) * (q - 80) * 500 : 0);
    return c;
}

TEST(Suggest, TheLowestQualityMeetingTheTargetWithItsSavings)
{
    if (!ButteraugliAvailable())
        GTEST_SKIP() << "butteraugli is not available: the suggestion reads SSIM (tested below)";
    const TSizeCurve sizes = ConvexCurve();
    // The points are out of order on purpose, since Suggest must not rely on sorted input. 75, 80
    // and 95 meet the target of 1.5, and 75 is the lowest of them.
    const std::vector<TDistancePoint> d = {{95, 0.9}, {50, 3.0}, {80, 1.4}, {70, 1.8}, {75, 1.5}};
    const TSuggestion s = Suggest(sizes, d, 1.5, 95);
    EXPECT_TRUE(s.TargetReached);
    EXPECT_EQ(s.Metric(), TMetric::Butteraugli);
    EXPECT_STREQ(MetricName(s.Metric()), "butteraugli");
    EXPECT_EQ(s.Quality, 75);  // at most the target: 1.5 itself meets it
    EXPECT_EQ(s.Bytes, sizes.Bytes[75]);
    // With this curve that is 60000 - 8500 = 51500 bytes, about 85.8 percent smaller. Against the
    // current quality 95 it is 123000 - 8500 = 114500.
    EXPECT_EQ(s.SavedAgainst90, sizes.Bytes[90] - sizes.Bytes[75]);
    EXPECT_DOUBLE_EQ(s.PercentSmallerThan90,
                     100.0 * double(s.SavedAgainst90) / double(sizes.Bytes[90]));
    EXPECT_EQ(s.SavedAgainstCurrent, sizes.Bytes[95] - sizes.Bytes[75]);
}

TEST(Suggest, ATargetNeverReachedGivesTheKneeAndSaysSo)
{
    const TSizeCurve sizes = ConvexCurve();
    // The two metrics run in opposite directions: butteraugli is a distance, so 4.0 misses a
    // target of 1.5 from above, while an SSIM of 0.6 misses 0.99 from below.
    const std::vector<TDistancePoint> d = ButteraugliAvailable()
                                              ? std::vector<TDistancePoint>{{50, 9.0}, {100, 4.0}}
                                              : std::vector<TDistancePoint>{{50, 0.5}, {100, 0.6}};
    const TSuggestion s = Suggest(sizes, d, ButteraugliAvailable() ? 1.5 : 0.99, 0);
    EXPECT_FALSE(s.TargetReached);
    EXPECT_EQ(s.Quality, SizeCurveKnee(sizes));
    EXPECT_EQ(s.SavedAgainstCurrent, 0) << "no current quality given";
}

TEST(SizeCurveKnee, SitsWhereTheCurveTurnsUp)
{
    // The cost of one more quality step jumps from 100 bytes below 80 to 600 at 81 and 1600 at 82.
    // The test accepts a range, so the knee's formula may change as long as it stays near that
    // turn.
    const int knee = SizeCurveKnee(ConvexCurve());
    EXPECT_GE(knee, 80);
    EXPECT_LE(knee, 95);
    EXPECT_EQ(SizeCurveKnee(TSizeCurve{}), 90) << "an incomplete curve has no knee";
}

TEST(Suggest, WithoutButteraugliTheSsimTargetIsUsedAndNamed)
{
    if (ButteraugliAvailable())
        GTEST_SKIP() << "butteraugli is available here";
    EXPECT_EQ(SuggestionMetric(), TMetric::Ssim);
    // 1.5 can't be an SSIM, which is at most 1, so the default replaces it. 0.95 is a possible
    // SSIM and is kept.
    EXPECT_DOUBLE_EQ(SuggestionTarget(1.5), DefaultSsimTarget);
    EXPECT_DOUBLE_EQ(SuggestionTarget(0.95), 0.95);
    // Quality 60 is the expected answer, so the default target has to lie above 0.90 and no higher
    // than 0.985.
    const TSuggestion s = Suggest(ConvexCurve(), {{40, 0.90}, {60, 0.985}, {80, 0.99}}, 1.5, 90);
    EXPECT_EQ(s.Metric(), TMetric::Ssim);
    EXPECT_STREQ(MetricName(s.Metric()), "SSIM");
    EXPECT_TRUE(s.TargetReached);
    EXPECT_EQ(s.Quality, 60);
}

}  // namespace

namespace {

// Columns: bytes of the budget against quality 60's exact size, the quality suggested.
class ByteBudget : public ::testing::TestWithParam<std::tuple<int64_t, int>> {};

TEST_P(ByteBudget, TakesTheHighestQualityWhoseExactSizeFits)
{
    const auto [offset, expected] = GetParam();
    TSizeCurve sizes = ConvexCurve();
    // Quality 59 rises from 6900 to 7000 bytes, the size of quality 60.
    sizes.Bytes[59] = sizes.Bytes[60];  // a step that buys nothing: the higher quality is taken
    const TTarget budget{TTargetKind::Bytes, double(sizes.Bytes[60] + offset)};
    // A byte budget is settled from the size curve alone, so the list of distances can be empty.
    const TSuggestion s = Suggest(sizes, {}, budget, 90);
    EXPECT_EQ(s.Quality, expected);
    EXPECT_TRUE(s.TargetReached);
    EXPECT_FALSE(s.Estimate) << "the size curve is exact";
    EXPECT_EQ(s.Bytes, sizes.Bytes[size_t(expected)]);
    EXPECT_EQ(s.Goal, budget);
    EXPECT_EQ(s.SavedAgainst90, sizes.Bytes[90] - s.Bytes);
}

// Quality 60 takes 7000 bytes and 61 takes 7100. A budget of 6999 rules out 60 and also 59, which
// was raised to the same size, so 58 is left. 7099 still falls short of 61, while 7100 fits it
// exactly.
INSTANTIATE_TEST_SUITE_P(AroundQuality60, ByteBudget,
                         ::testing::Values(std::tuple{int64_t(0), 60}, std::tuple{int64_t(-1), 58},
                                           std::tuple{int64_t(1), 60}, std::tuple{int64_t(99), 60},
                                           std::tuple{int64_t(100), 61}));

TEST(ByteBudget, BelowEveryQualitySaysSoAndTakesTheSmallest)
{
    const TSizeCurve sizes = ConvexCurve();
    // Quality 1 takes 1100 bytes and the budget is 1099, so nothing fits and the smallest file is
    // the closest answer.
    const TSuggestion s =
        Suggest(sizes, {}, TTarget{TTargetKind::Bytes, double(sizes.Bytes[1] - 1)}, 0);
    EXPECT_FALSE(s.TargetReached);
    EXPECT_EQ(s.Quality, 1);
}

TEST(Targets, NameTheirKindAndValueAndFallBackToSsimWithoutButteraugli)
{
    EXPECT_EQ(TargetText({TTargetKind::Butteraugli3Norm, 1.0}),
              "a butteraugli 3-norm of at most 1.00 at 80 nits");
    EXPECT_EQ(TargetText({TTargetKind::ButteraugliMax, 2.5}),
              "a butteraugli max norm of at most 2.50 at 80 nits");
    EXPECT_EQ(TargetText({TTargetKind::Ssim, 0.98}),
              "an SSIM of at least 0.9800 against the source");
    EXPECT_EQ(TargetText({TTargetKind::Bytes, 250000}), "at most 250000 bytes");
    // Each kind must survive the way to its key and back, so a new kind needs an entry in both
    // functions.
    for (TTargetKind k : {TTargetKind::Butteraugli3Norm, TTargetKind::ButteraugliMax,
                          TTargetKind::Ssim, TTargetKind::Bytes})
        EXPECT_EQ(TargetKindFromKey(TargetKindKey(k)), k);
    EXPECT_FALSE(TargetKindFromKey("psnr"));
    const TTarget max{TTargetKind::ButteraugliMax, 2.0};
    EXPECT_EQ(UsableTarget(max),
              (ButteraugliAvailable() ? max : TTarget{TTargetKind::Ssim, DefaultSsimTarget}));
    // A byte budget doesn't depend on butteraugli, so it stays as it is whether or not the library
    // is there.
    EXPECT_EQ(UsableTarget({TTargetKind::Bytes, 5000}), (TTarget{TTargetKind::Bytes, 5000}));
    EXPECT_DOUBLE_EQ(DefaultTarget().Value, ButteraugliAvailable() ? 1.0 : DefaultSsimTarget);
}

}  // namespace
