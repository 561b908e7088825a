// The search over chroma subsampling and Huffman tables: what it tries, which setting it picks
// for pictures that need colour resolution and for those that don't, and its answer against
// every combination measured at every quality.
#include "tests/analysis/support.h"

#include "jpeg/jpeg.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>

using namespace analysistest;
using namespace testsupport;

namespace {

// One-pixel stripes of saturated red and blue, rows shifted by a pixel: colour detail at full
// resolution that 2 x 2 (or 2 x 1) chroma averages into purple.
QImage SaturatedStripes(int width, int height)
{
    QImage picture(width, height, QImage::Format_BGR888);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = picture.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const bool red = ((x + y / 2) & 1) != 0;
            row[3 * x + 0] = red ? 30 : 230;
            row[3 * x + 1] = 20;
            row[3 * x + 2] = red ? 230 : 30;
        }
    }
    return picture;
}

// A sky-like gradient with soft grain and a darker, gently textured ground: colour changes only
// slowly, so halving its resolution costs nothing visible.
QImage SmoothPhoto(int width, int height)
{
    QImage picture(width, height, QImage::Format_BGR888);
    uint32_t state = 99;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = picture.scanLine(y);
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int grain = int(state >> 29) - 4;  // -4..3
            const bool ground = y > height * 2 / 3 + int(6 * std::sin(x / 17.0));
            const int t = 255 * y / height;
            const int blue = ground ? 60 + (x * 3 % 23) : 250 - t / 3;
            const int green = ground ? 90 + (x * 5 % 19) : 200 - t / 4;
            const int red = ground ? 70 : 150 - t / 3;
            row[3 * x + 0] = uint8_t(std::clamp(blue + grain, 0, 255));
            row[3 * x + 1] = uint8_t(std::clamp(green + grain, 0, 255));
            row[3 * x + 2] = uint8_t(std::clamp(red + grain, 0, 255));
        }
    }
    return picture;
}

TEST(SearchedSettings, EveryChromaAndBothTablesWhereEachMakesADifference)
{
    // Columns: progressive, grey, encoder, the number of combinations. Asked for the perceptual
    // encoder, the codec's combinations stay and one perceptual one per chroma joins them.
    const std::tuple<bool, bool, TJPEGEncoder, size_t> cases[] = {
        {false, false, ecCodec, 6},      {true, false, ecCodec, 3},
        {false, true, ecCodec, 2},       {true, true, ecCodec, 1},
        {false, false, ecPerceptual, 9}, {true, false, ecPerceptual, 6},
        {false, true, ecPerceptual, 3},  {true, true, ecPerceptual, 2}};
    for (const auto& [progressive, grey, encoder, count] : cases) {
        TAnalysisOptions own;
        own.Progressive = progressive;
        own.Grayscale = grey;
        own.Chroma = cs422;
        own.Encoder = encoder;
        const auto settings = SearchedSettings(own);
        EXPECT_EQ(settings.size(), count) << progressive << grey << int(encoder);
        EXPECT_NE(std::find(settings.begin(), settings.end(), own), settings.end());
        for (const TAnalysisOptions& s : settings)
            EXPECT_TRUE(s.Progressive == progressive && s.Grayscale == grey);
        const auto perceptual =
            std::count_if(settings.begin(), settings.end(),
                          [](const TAnalysisOptions& s) { return s.Encoder == ecPerceptual; });
        EXPECT_EQ(size_t(perceptual), encoder == ecPerceptual ? (grey ? 1u : 3u) : 0u);
    }
}

TEST(SizeCurve, EachSettingGivesCjpegsLengthWithTheSameSwitches)
{
    const QImage picture = TestPicture(67, 45, 5);
    const auto source = BitmapOf(picture);
    TempDir dir;
    WritePpm(dir / "in.ppm", picture);
    TCancelFlag cancel;
    for (const TAnalysisOptions& o : SearchedSettings(TAnalysisOptions{})) {
        SCOPED_TRACE(EncoderSettingsText(o));
        const TSizeCurve curve = ComputeSizeCurve(*source, o, cancel);
        for (int q : {10, 75, 97})
            EXPECT_EQ(curve.Bytes[size_t(q)],
                      int64_t(Cjpeg(CjpegSwitches(q, o), dir / "in.ppm").size()));
    }
}

TEST(EncoderSettingsText, NamesChromaAndTables)
{
    TAnalysisOptions o;
    EXPECT_EQ(EncoderSettingsText(o), "4:2:0, standard tables");
    o.Chroma = cs444;
    o.OptimizeCoding = true;
    EXPECT_EQ(EncoderSettingsText(o), "4:4:4, optimised");
    o.Progressive = true;
    o.Chroma = cs422;
    EXPECT_EQ(EncoderSettingsText(o), "4:2:2, progressive (optimised)");
    o.Grayscale = true;
    o.Progressive = false;
    EXPECT_EQ(EncoderSettingsText(o), "grey, optimised");
    o.Encoder = ecPerceptual;
    EXPECT_EQ(EncoderSettingsText(o), "grey, perceptual encoder");
    o.Grayscale = false;
    o.Progressive = true;
    EXPECT_EQ(EncoderSettingsText(o), "4:2:2, progressive, perceptual encoder");
}

class SettingSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ButteraugliAvailable())
            GTEST_SKIP() << "chroma settings differ in butteraugli's distance, not in luma's SSIM";
    }
    TCancelFlag cancel;
};

// Columns: the picture, the chroma the search must pick.
using PickCase = std::tuple<const char*, QImage (*)(int, int), TJPEGChromaSubsampling>;
class SettingSearchPicks : public SettingSearch, public ::testing::WithParamInterface<PickCase> {};

TEST_P(SettingSearchPicks, TheChromaThePictureNeeds)
{
    const auto [name, make, chroma] = GetParam();
    const auto source = BitmapOf(make(320, 240));
    double last = 0;
    bool coarseSeen = false;
    const TSettingSearch search = SearchSettings(
        *source, TAnalysisOptions{}, TTarget{TTargetKind::Butteraugli3Norm, 1.5}, 90, cancel,
        [&](const TSettingSearch& coarse) {
            coarseSeen = true;
            for (const TSettingCurve& c : coarse.Curves)
                EXPECT_GT(c.Sizes.Bytes[90], 0);
        },
        [&](double f) {
            EXPECT_GE(f, last);
            last = f;
        });
    EXPECT_TRUE(coarseSeen);
    EXPECT_DOUBLE_EQ(last, 1.0);
    ASSERT_TRUE(search.Suggestion.TargetReached) << EncoderSettingsText(search.Settings);
    EXPECT_EQ(search.Settings.Chroma, chroma) << EncoderSettingsText(search.Settings);
    EXPECT_TRUE(search.Settings.OptimizeCoding) << "optimised tables are never larger here";
    // The savings are counted against the picture as saved now: 4:2:0, standard tables.
    EXPECT_EQ(search.BytesAt90Now, search.Curves[0].Sizes.Bytes[90]);
    EXPECT_EQ(search.Suggestion.SavedAgainst90, search.BytesAt90Now - search.Suggestion.Bytes);
}

INSTANTIATE_TEST_SUITE_P(Pictures, SettingSearchPicks,
                         ::testing::Values(PickCase{"stripes", SaturatedStripes, cs444},
                                           PickCase{"smooth", SmoothPhoto, cs420}),
                         [](const auto& info) { return std::string(std::get<0>(info.param)); });

TEST_F(SettingSearch, SaturatedDetailNeverReachesTheTargetWith420)
{
    const auto source = BitmapOf(SaturatedStripes(320, 240));
    const TSettingSearch search = SearchSettings(
        *source, TAnalysisOptions{}, TTarget{TTargetKind::Butteraugli3Norm, 1.5}, 0, cancel);
    for (const TSettingCurve& c : search.Curves) {
        if (c.Options.Chroma == cs420) {
            EXPECT_FALSE(c.Suggestion.TargetReached);
        }
    }
}

// Columns: the case's name, the target. The smooth picture's answer is 4:2:0; the other chroma
// settings are measured once each, at the highest quality where one of their tables is still
// smaller than the answer (not at all where none is): a probe any lower could drop a setting that
// wins above it, any higher measures a quality that cannot win.
using LoserCase = std::tuple<const char*, TTarget>;
class SettingSearchLosers : public SettingSearch,
                            public ::testing::WithParamInterface<LoserCase> {};

TEST_P(SettingSearchLosers, AreMeasuredOnceWhereTheyCouldStillBeSmaller)
{
    const auto [name, target] = GetParam();
    const auto source = BitmapOf(SmoothPhoto(320, 240));
    const TSettingSearch search = SearchSettings(*source, TAnalysisOptions{}, target, 0, cancel);
    ASSERT_TRUE(search.Suggestion.TargetReached);
    ASSERT_EQ(search.Settings.Chroma, cs420) << EncoderSettingsText(search.Settings);
    const int64_t answer = search.Suggestion.Bytes;
    for (TJPEGChromaSubsampling chroma : {cs422, cs444}) {
        SCOPED_TRACE(ChromaText(chroma));
        // Every quality of both tables, compressed apart from the search.
        TAnalysisOptions o;
        o.Chroma = chroma;
        const TSizeCurve standard = ComputeSizeCurve(*source, o, cancel);
        o.OptimizeCoding = true;
        const TSizeCurve optimised = ComputeSizeCurve(*source, o, cancel);
        const auto smallest = [&](int q) {
            return std::min(standard.Bytes[size_t(q)], optimised.Bytes[size_t(q)]);
        };
        for (const TSettingCurve& c : search.Curves) {
            if (c.Options.Chroma != chroma)
                continue;
            if (c.Distances.empty()) {
                // Not measured at all: even quality 1 is no smaller.
                EXPECT_GE(smallest(1), answer);
                continue;
            }
            ASSERT_EQ(c.Distances.size(), 1u);
            const int probe = c.Distances.front().Quality;
            EXPECT_LT(smallest(probe), answer) << "quality " << probe;
            if (probe < 100) {
                EXPECT_GE(smallest(probe + 1), answer) << "quality " << probe + 1;
            }
            EXPECT_FALSE(c.Suggestion.TargetReached);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, SettingSearchLosers,
    ::testing::Values(LoserCase{"ThreeNorm1_5", TTarget{TTargetKind::Butteraugli3Norm, 1.5}},
                      LoserCase{"ThreeNorm2_5", TTarget{TTargetKind::Butteraugli3Norm, 2.5}},
                      LoserCase{"MaxNorm3", TTarget{TTargetKind::ButteraugliMax, 3.0}}),
    [](const auto& info) { return std::string(std::get<0>(info.param)); });

TEST_F(SettingSearch, AnswerIsTheSmallestFileMeetingTheTargetOfEveryCombinationAndQuality)
{
    // Small enough to measure every quality of every combination on the whole picture.
    QImage picture = SmoothPhoto(96, 80);
    const QImage stripes = SaturatedStripes(40, 30);
    for (int y = 0; y < stripes.height(); ++y)
        std::copy_n(stripes.constScanLine(y), 3 * stripes.width(),
                    picture.scanLine(y + 20) + 3 * 30);
    const auto source = BitmapOf(picture);
    constexpr double Target = 1.5;

    // The distance of each chroma setting at each quality (the tables change no pixel), then
    // the sizes of both tables where it is met.
    int64_t smallest = std::numeric_limits<int64_t>::max();
    for (TJPEGChromaSubsampling chroma : {cs420, cs422, cs444}) {
        TAnalysisOptions o;
        o.Chroma = chroma;
        TAnalysisOptions optimised = o;
        optimised.OptimizeCoding = true;
        const TSizeCurve sizes[] = {ComputeSizeCurve(*source, o, cancel),
                                    ComputeSizeCurve(*source, optimised, cancel)};
        for (int q = 1; q <= 100; ++q) {
            const auto decoded = RoundTrip(*source, o, q);
            const TReadouts r = MeasureReadouts(*source, *decoded, o, q, 0, false, cancel);
            ASSERT_TRUE(r.Butteraugli3Norm);
            if (*r.Butteraugli3Norm <= Target)
                for (const TSizeCurve& curve : sizes)
                    smallest = std::min(smallest, curve.Bytes[size_t(q)]);
        }
    }
    ASSERT_LT(smallest, std::numeric_limits<int64_t>::max()) << "some combination meets the target";
    const TSettingSearch search = SearchSettings(
        *source, TAnalysisOptions{}, TTarget{TTargetKind::Butteraugli3Norm, Target}, 0, cancel);
    ASSERT_TRUE(search.Suggestion.TargetReached);
    EXPECT_EQ(search.Suggestion.Bytes, smallest)
        << EncoderSettingsText(search.Settings) << " quality " << search.Suggestion.Quality;
}

TEST_F(SettingSearch, WithThePerceptualEncoderAnswersTheSmallestFileOfBothEncodersMeetingTheTarget)
{
    const auto source = BitmapOf(SmoothPhoto(96, 80));
    constexpr double Target = 1.0;
    TAnalysisOptions own;
    own.Encoder = ecPerceptual;
    // Each setting's size at every quality, and its pixels' measure there: the codec's tables
    // change no pixel, the encoder and the chroma do.
    int64_t smallest = std::numeric_limits<int64_t>::max();
    TJPEGEncoder smallestEncoder = ecCodec;
    for (const TAnalysisOptions& o : SearchedSettings(own)) {
        const TSizeCurve sizes = ComputeSizeCurve(*source, o, cancel);
        for (int q = 1; q <= 100; ++q) {
            const TReadouts r =
                MeasureReadouts(*source, *RoundTrip(*source, o, q), o, q, 0, false, cancel);
            ASSERT_TRUE(r.Butteraugli3Norm);
            if (*r.Butteraugli3Norm <= Target && sizes.Bytes[size_t(q)] < smallest) {
                smallest = sizes.Bytes[size_t(q)];
                smallestEncoder = o.Encoder;
            }
        }
    }
    ASSERT_LT(smallest, std::numeric_limits<int64_t>::max()) << "some combination meets the target";
    const TSettingSearch search =
        SearchSettings(*source, own, TTarget{TTargetKind::Butteraugli3Norm, Target}, 0, cancel);
    ASSERT_TRUE(search.Suggestion.TargetReached);
    EXPECT_EQ(search.Suggestion.Bytes, smallest)
        << EncoderSettingsText(search.Settings) << " quality " << search.Suggestion.Quality;
    EXPECT_EQ(search.Settings.Encoder, smallestEncoder);
}

// Smooth sky with a patch of saturated stripes: small enough to measure every quality of every
// combination on the whole picture, and each chroma setting wins somewhere.
QImage MixedPicture()
{
    QImage picture = SmoothPhoto(96, 80);
    const QImage stripes = SaturatedStripes(40, 30);
    for (int y = 0; y < stripes.height(); ++y)
        std::copy_n(stripes.constScanLine(y), 3 * stripes.width(),
                    picture.scanLine(y + 20) + 3 * 30);
    return picture;
}

// Every combination at every quality of MixedPicture, measured on the whole picture: the sizes of
// each setting and the measures of each chroma setting (the tables change no pixel). Made once.
struct TExhaustive {
    std::vector<TAnalysisOptions> settings;
    std::vector<TSizeCurve> sizes;
    std::map<TJPEGChromaSubsampling, std::array<TReadouts, 101>> readouts;

    static const TExhaustive& Get()
    {
        static const TExhaustive all = [] {
            const auto source = BitmapOf(MixedPicture());
            TExhaustive e;
            TCancelFlag never;
            e.settings = SearchedSettings(TAnalysisOptions{});
            for (const TAnalysisOptions& o : e.settings)
                e.sizes.push_back(ComputeSizeCurve(*source, o, never));
            for (TJPEGChromaSubsampling chroma : {cs420, cs422, cs444}) {
                TAnalysisOptions o;
                o.Chroma = chroma;
                for (int q = 1; q <= 100; ++q)
                    e.readouts[chroma][size_t(q)] =
                        MeasureReadouts(*source, *RoundTrip(*source, o, q), o, q, 0, false, never);
            }
            return e;
        }();
        return all;
    }
};

double MeasureOf(const TReadouts& r, TTargetKind kind)
{
    switch (kind) {
    case TTargetKind::ButteraugliMax:
        return r.ButteraugliMax.value_or(NAN);
    case TTargetKind::Ssim:
        return r.Ssim;
    default:
        return r.Butteraugli3Norm.value_or(NAN);
    }
}

// Columns: the case's name, the target's kind, its value (for a budget: bytes of 4:2:0 with
// standard tables at quality 50, plus this).
using KindCase = std::tuple<const char*, TTargetKind, double>;
class SettingSearchByKind : public SettingSearch, public ::testing::WithParamInterface<KindCase> {};

TEST_P(SettingSearchByKind, AnswerIsWhatTheKindAsksOfEveryCombinationAndQuality)
{
    const auto [name, kind, value] = GetParam();
    const auto source = BitmapOf(MixedPicture());
    const TExhaustive& all = TExhaustive::Get();
    TTarget target{kind, value};
    if (kind == TTargetKind::Bytes)
        target.Value = double(all.sizes[0].Bytes[50]) + value;

    // What the kind asks for, over every combination and quality: a distance or an SSIM, the
    // smallest file meeting it; a budget, each setting's highest quality that fits, then the
    // least damaged of those (the 3-norm), the smaller file where two are alike.
    int64_t expectedBytes = -1;
    double expectedDamage = 0;
    for (size_t s = 0; s < all.settings.size(); ++s) {
        const auto& measures = all.readouts.at(all.settings[s].Chroma);
        if (kind == TTargetKind::Bytes) {
            int q = 100;
            while (q >= 1 && all.sizes[s].Bytes[size_t(q)] > int64_t(target.Value))
                --q;
            if (q < 1)
                continue;
            const double damage = *measures[size_t(q)].Butteraugli3Norm;
            const int64_t bytes = all.sizes[s].Bytes[size_t(q)];
            if (expectedBytes < 0 || damage < expectedDamage ||
                (damage == expectedDamage && bytes < expectedBytes)) {
                expectedBytes = bytes;
                expectedDamage = damage;
            }
            continue;
        }
        for (int q = 1; q <= 100; ++q)
            if (target.MetBy(MeasureOf(measures[size_t(q)], kind)) &&
                (expectedBytes < 0 || all.sizes[s].Bytes[size_t(q)] < expectedBytes))
                expectedBytes = all.sizes[s].Bytes[size_t(q)];
    }
    ASSERT_GT(expectedBytes, 0) << "some combination meets the target";

    const TSettingSearch search = SearchSettings(*source, TAnalysisOptions{}, target, 0, cancel);
    ASSERT_TRUE(search.Suggestion.TargetReached);
    EXPECT_EQ(search.Suggestion.Goal, target);
    EXPECT_EQ(search.Suggestion.Bytes, expectedBytes)
        << EncoderSettingsText(search.Settings) << " quality " << search.Suggestion.Quality;
    // The answer's own measure meets the target on the whole picture.
    const TReadouts& at =
        all.readouts.at(search.Settings.Chroma)[size_t(search.Suggestion.Quality)];
    if (kind == TTargetKind::Bytes)
        EXPECT_LE(double(search.Suggestion.Bytes), target.Value);
    else
        EXPECT_TRUE(target.MetBy(MeasureOf(at, kind))) << MeasureOf(at, kind);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SettingSearchByKind,
                         ::testing::Values(KindCase{"ThreeNorm", TTargetKind::Butteraugli3Norm,
                                                    1.5},
                                           KindCase{"MaxNorm", TTargetKind::ButteraugliMax, 3.0},
                                           KindCase{"Ssim", TTargetKind::Ssim, 0.97},
                                           KindCase{"BudgetAtASize", TTargetKind::Bytes, 0},
                                           KindCase{"BudgetJustUnderIt", TTargetKind::Bytes, -1},
                                           KindCase{"BudgetJustOverIt", TTargetKind::Bytes, 1}),
                         [](const auto& info) { return std::string(std::get<0>(info.param)); });

TEST_F(SettingSearch, ABudgetNothingFitsGivesTheOwnSettingsAtQualityOne)
{
    const auto source = BitmapOf(MixedPicture());
    TAnalysisOptions own;
    own.Chroma = cs444;
    const TSettingSearch search =
        SearchSettings(*source, own, TTarget{TTargetKind::Bytes, 100}, 0, cancel);
    EXPECT_FALSE(search.Suggestion.TargetReached);
    EXPECT_EQ(search.Settings, own);
    EXPECT_EQ(search.Suggestion.Quality, 1);
    EXPECT_EQ(search.Suggestion.Goal.Kind, TTargetKind::Bytes);
}

}  // namespace
