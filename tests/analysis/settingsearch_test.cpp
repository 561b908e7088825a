// The search over chroma subsampling and Huffman tables: what it tries, which setting it picks
// for pictures that need colour resolution and for those that don't, and its answer against
// every combination measured at every quality.
#include "tests/analysis/support.h"

#include "analysis/qualitychoice.h"
#include "jpeg/jpeg.h"
#include "platform/graphics.h"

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

// Without the scans, for the compress line that names them first: progressive said once there,
// a progressive file's tables named optimised whatever the flag says.
TEST(EncoderSettingsText, LeavesTheScansOutForALineThatNamesThemFirst)
{
    TAnalysisOptions o;
    o.Chroma = cs422;
    o.Progressive = true;
    o.OptimizeCoding = false;
    EXPECT_EQ(EncoderSettingsText(o, false), "4:2:2, optimised");
    o.ChromaQuality = 60;
    EXPECT_EQ(EncoderSettingsText(o, false), "4:2:2, optimised, chroma at quality 60");
    o.Progressive = false;
    EXPECT_EQ(EncoderSettingsText(o, false), "4:2:2, standard tables, chroma at quality 60");
    o.ChromaQuality = 0;
    o.Progressive = true;
    o.Encoder = ecPerceptual;
    EXPECT_EQ(EncoderSettingsText(o, false), "4:2:2, perceptual encoder");
    TSettingSearch search;
    search.Settings = o;
    search.Settings.Encoder = ecCodec;
    search.EncodersWeighed = true;
    const std::string searched = SearchedSettingsText(search, false);
    EXPECT_EQ(searched.rfind("4:2:2, optimised, codec encoder, chosen by the search over ", 0), 0u)
        << searched;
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
    // A 3-norm where every setting's damage falls steadily with quality, so that the lowest
    // passing quality is also the bracket's answer. At 1.5 this picture's 4:4:4 dips (73 passes,
    // 74 and 75 miss, 76 passes), which is a case of its own, not this one.
    constexpr double Target = 1.4;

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
                         // A 3-norm where the picture's damage falls steadily with quality,
                         // as in AnswerIsTheSmallestFileMeetingTheTargetOfEveryCombination.
                         ::testing::Values(KindCase{"ThreeNorm", TTargetKind::Butteraugli3Norm,
                                                    1.4},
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

TEST(SearchedSettings, TheWiderSpaceWritesEveryChromaSettingBaselineWithBothTablesAndProgressive)
{
    // Columns: progressive, grey, encoder, the number of combinations. Asked for the perceptual
    // encoder, one baseline and one progressive perceptual setting per chroma join the codec's.
    const std::tuple<bool, bool, TJPEGEncoder, size_t> cases[] = {
        {false, false, ecCodec, 9},       {true, false, ecCodec, 9},
        {false, true, ecCodec, 3},        {true, true, ecCodec, 3},
        {false, false, ecPerceptual, 15}, {true, true, ecPerceptual, 5}};
    for (const auto& [progressive, grey, encoder, count] : cases) {
        TAnalysisOptions own;
        own.Progressive = progressive;
        own.Grayscale = grey;
        own.OptimizeCoding = false;
        own.Chroma = cs422;
        own.Encoder = encoder;
        SCOPED_TRACE(testing::Message() << progressive << grey << int(encoder));
        const auto settings = SearchedSettings(own, true);
        EXPECT_EQ(settings.size(), count);
        EXPECT_NE(std::find(settings.begin(), settings.end(), own), settings.end());
        for (const TAnalysisOptions& s : settings) {
            EXPECT_EQ(s.Grayscale, grey);
            EXPECT_EQ(s.ChromaQuality, 0);
            // Each chroma setting of each encoder is written both ways.
            for (bool scan : {false, true})
                EXPECT_TRUE(std::any_of(settings.begin(), settings.end(),
                                        [&](const TAnalysisOptions& o) {
                                            return o.Chroma == s.Chroma && o.Encoder == s.Encoder &&
                                                   o.Progressive == scan;
                                        }))
                    << EncoderSettingsText(s);
        }
    }
}

TEST(SearchedSettingsText, NamesEverySettingTheSearchWeighed)
{
    // Columns: wide, encoders weighed, the answer's encoder, its chroma quality, the text.
    const std::tuple<bool, bool, TJPEGEncoder, int, const char*> cases[] = {
        {false, false, ecCodec, 0,
         "4:2:0, optimised, chosen by the search over chroma subsampling and Huffman tables"},
        {false, true, ecCodec, 0,
         "4:2:0, optimised, codec encoder, chosen by the search over chroma subsampling, Huffman "
         "tables and encoder"},
        {false, true, ecPerceptual, 0,
         "4:2:0, perceptual encoder, chosen by the search over chroma subsampling, Huffman tables "
         "and encoder"},
        {true, false, ecCodec, 0,
         "4:2:0, optimised, chroma at the picture's quality, chosen by the wider search over "
         "chroma subsampling, Huffman tables, progressive, chroma quality"},
        {true, false, ecCodec, 60,
         "4:2:0, optimised, chroma at quality 60, chosen by the wider search over chroma "
         "subsampling, Huffman tables, progressive, chroma quality"},
        {true, true, ecCodec, 60,
         "4:2:0, optimised, chroma at quality 60, codec encoder, chosen by the wider search over "
         "chroma subsampling, Huffman tables, progressive, chroma quality, encoder"}};
    for (const auto& [wide, weighed, encoder, chromaQuality, text] : cases) {
        TSettingSearch search;
        search.Wide = wide;
        search.EncodersWeighed = weighed;
        search.Settings.OptimizeCoding = true;
        search.Settings.Encoder = encoder;
        search.Settings.ChromaQuality = chromaQuality;
        EXPECT_EQ(SearchedSettingsText(search), text);
    }
}

// The wider search asked as the compress command asks it, and what it, --subsampling auto's
// search and one setting's analysis of the same request cost, counted in the pixels butteraugli
// compared (whole pictures and tiles alike).
struct TWideRun {
    TQualityAnswer Answer;
    double One = 0, Searched = 0, Wide = 0;
};
TWideRun RunWideSearch(const TBitmap& source, double target)
{
    TCancelFlag never;
    TQualityRequest request;
    request.Target = {TTargetKind::Butteraugli3Norm, target};
    request.Settings.OptimizeCoding = true;
    request.WholeCurves = false;
    TWideRun run;
    const auto costOf = [&](double& into) {
        const TAnalysisWork before = AnalysisWorkDone();
        TQualityAnswer answer = ChooseQuality(source, request, never);
        into = double((AnalysisWorkDone() - before).ButteraugliPixels);
        return answer;
    };
    costOf(run.One);
    request.Search = true;
    costOf(run.Searched);
    request.Wide = true;
    run.Answer = costOf(run.Wide);
    return run;
}

// The smallest file meeting the target over every setting and every quality, each measured on
// the whole picture: the wider space, and the chroma qualities around the answer that space gives
// (10 and 20 below it and 10 above it, with its setting's tables and scan).
struct TExhaustiveAnswer {
    TAnalysisOptions Settings;
    int Quality = 0;
    int64_t Bytes = 0;                    // 0: no setting meets the target at any quality
    std::map<std::string, bool> Reached;  // each chroma subsampling: whether any file of it met it
};
TExhaustiveAnswer ExhaustiveAnswer(const TBitmap& source, double target)
{
    TCancelFlag never;
    TExhaustiveAnswer best;
    const auto search = [&](const std::vector<TAnalysisOptions>& settings) {
        std::map<std::tuple<int, int>, std::array<double, 101>> measured;  // (chroma, chroma q)
        for (const TAnalysisOptions& o : settings) {
            auto& distances = measured[{int(o.Chroma), o.ChromaQuality}];
            if (distances[1] == 0) {
                TAnalysisOptions baseline = o;  // a progressive file's pixels are baseline's
                baseline.Progressive = false;
                for (int q = 1; q <= 100; ++q)
                    distances[size_t(q)] =
                        MeasureWholeAt(source, baseline, q, true, never).Butteraugli3Norm.value();
            }
            const TSizeCurve sizes = ComputeSizeCurve(source, o, never);
            for (int q = 1; q <= 100; ++q) {
                if (distances[size_t(q)] > target)
                    continue;
                best.Reached[ChromaText(o.Chroma)] = true;
                if (best.Bytes == 0 || sizes.Bytes[size_t(q)] < best.Bytes)
                    best = {o, q, sizes.Bytes[size_t(q)], best.Reached};
            }
        }
    };
    TAnalysisOptions own;
    own.OptimizeCoding = true;
    search(SearchedSettings(own, true));
    if (best.Bytes == 0)
        return best;
    std::vector<TAnalysisOptions> chromaQualities;
    for (int c : {best.Quality - 10, best.Quality - 20, best.Quality + 10}) {
        TAnalysisOptions o = best.Settings;
        o.ChromaQuality = std::clamp(c, 1, 100);
        chromaQualities.push_back(o);
    }
    search(chromaQualities);
    return best;
}

// Columns: the case's name, the picture, the target, what the answer must be beyond the smallest
// file (-1: either): progressive, 4:4:4; whether the whole search stays within 2.5 settings'
// analyses (on the mixed picture --subsampling auto's search alone measures 2.4 of them: each
// chroma setting there needs a curve of its own).
using WideCase = std::tuple<const char*, QImage (*)(), double, int, int, bool>;
class WideSearch : public SettingSearch, public ::testing::WithParamInterface<WideCase> {};

TEST_P(WideSearch, AnswerIsTheSmallestFileOfEverySettingAndQualityOnTheWholePicture)
{
    const auto [name, make, target, progressive, only444, bounded] = GetParam();
    const QImage picture = make();
    if (picture.isNull())
        GTEST_SKIP() << "../shared/testdata is absent: skipping a test on the shared corpus";
    const auto source = BitmapOf(picture);
    const TExhaustiveAnswer all = ExhaustiveAnswer(*source, target);
    ASSERT_GT(all.Bytes, 0) << "some setting meets the target";
    const TWideRun run = RunWideSearch(*source, target);
    const TQualityAnswer& answer = run.Answer;
    ASSERT_TRUE(answer.Suggestion.TargetReached);
    EXPECT_FALSE(answer.Suggestion.Estimate);
    EXPECT_EQ(answer.Suggestion.Bytes, all.Bytes)
        << "the search: " << EncoderSettingsText(answer.Settings) << " quality "
        << answer.Suggestion.Quality << "; every setting: " << EncoderSettingsText(all.Settings)
        << " quality " << all.Quality;
    // The written file is what the answer says.
    EXPECT_EQ(
        ComputeSizeCurve(*source, answer.Settings, cancel).Bytes[size_t(answer.Suggestion.Quality)],
        answer.Suggestion.Bytes);
    if (progressive >= 0)
        EXPECT_EQ(answer.Settings.Progressive, progressive != 0)
            << EncoderSettingsText(answer.Settings);
    if (only444 > 0) {
        EXPECT_FALSE(all.Reached.count("4:2:0") || all.Reached.count("4:2:2"));
        EXPECT_EQ(answer.Settings.Chroma, cs444) << EncoderSettingsText(answer.Settings);
    }
    // Every setting of the space is among the rows, each saying what was measured of it.
    ASSERT_TRUE(answer.Search);
    TAnalysisOptions own;
    own.OptimizeCoding = true;
    for (const TAnalysisOptions& o : SearchedSettings(own, true))
        EXPECT_TRUE(std::any_of(answer.Search->Curves.begin(), answer.Search->Curves.end(),
                                [&](const TSettingCurve& c) { return c.Options == o; }))
            << EncoderSettingsText(o);
    // The wider space's own share (progressive, the chroma qualities) is at most half a
    // setting's analysis beside the other search's; the whole within 2.5 of one setting's where
    // the other search leaves room for it.
    EXPECT_GT(run.One, 0);
    EXPECT_LE(run.Wide - run.Searched, 0.5 * run.One)
        << run.Searched / run.One << " and " << run.Wide / run.One << " settings' analyses";
    if (bounded)
        EXPECT_LE(run.Wide, 2.5 * run.One) << run.Wide / run.One << " settings' analyses";
}

// Soft waves of colour under strong grain: at high qualities the progressive scans code the grain
// in fewer bytes than one baseline scan.
QImage GrainPicture()
{
    QImage picture(128, 96, QImage::Format_BGR888);
    uint32_t state = 7;
    for (int y = 0; y < picture.height(); ++y) {
        uint8_t* row = picture.scanLine(y);
        for (int x = 0; x < picture.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            const int grain = int(state >> 28) - 8;  // -8..7
            const double red = 128 + 60 * std::sin(x / 9.0), green = 100 + 50 * std::cos(y / 7.0),
                         blue = 90 + 40 * std::sin((x + y) / 13.0);
            row[3 * x + 0] = uint8_t(std::clamp(int(blue) + grain, 0, 255));
            row[3 * x + 1] = uint8_t(std::clamp(int(green) + grain, 0, 255));
            row[3 * x + 2] = uint8_t(std::clamp(int(red) + grain, 0, 255));
        }
    }
    return picture;
}

QImage MixedForWide() { return MixedPicture(); }
QImage StripesForWide() { return SaturatedStripes(64, 48); }
QImage SmoothForWide() { return SmoothPhoto(192, 144); }
// The middle of the IJG's test photo, from the shared corpus (a null picture when it is absent).
QImage CorpusPhoto()
{
    if (SharedTestData().empty())
        return {};
    const QImage photo(
        QString::fromStdString((SharedTestData() / "jpeg/libjpeg-turbo/testorig.jpg").string()));
    return photo.copy(56, 30, 112, 88).convertToFormat(QImage::Format_BGR888);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, WideSearch,
    ::testing::Values(WideCase{"Mixed", MixedForWide, 1.4, -1, 0, false},
                      WideCase{"StripesOnlyAt444", StripesForWide, 1.2, -1, 1, true},
                      WideCase{"Smooth", SmoothForWide, 1.0, -1, 0, true},
                      WideCase{"GrainProgressive", GrainPicture, 0.6, 1, 0, true},
                      WideCase{"CorpusPhoto", CorpusPhoto, 1.0, -1, 0, true}),
    [](const auto& info) { return std::string(std::get<0>(info.param)); });

// The wider search held to a byte budget, against every setting of its space at every quality:
// each setting's row says the highest quality whose exact file fits, and the answer is the one
// of those files that looks best on the whole picture (these pictures are small enough for the
// search's tiles to cover them), the smaller where two look the same. A size grows with the
// quality only on the whole: on the smooth picture, with the colour table at quality 47, quality
// 36's file is smaller than 35's, and only 36 is the highest that fits. Columns: the picture,
// the budget as a share of the optimised 4:2:0 file at quality 75.
using BudgetCase = std::tuple<const char*, QImage (*)(), double>;
class WideSearchWithinABudget : public SettingSearch,
                                public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(WideSearchWithinABudget, TakesTheBestLookingFileThatFitsOfEverySetting)
{
    const auto [name, make, share] = GetParam();
    const auto source = BitmapOf(make());
    TAnalysisOptions own;
    own.OptimizeCoding = true;
    const int64_t budget =
        int64_t(share * double(ComputeSizeCurve(*source, own, cancel).Bytes[75]));
    TQualityRequest request;
    request.Target = {TTargetKind::Bytes, double(budget)};
    request.Settings = own;
    request.WholeCurves = false;
    request.Search = true;
    request.Wide = true;
    const TQualityAnswer answer = ChooseQuality(*source, request, cancel);
    ASSERT_TRUE(answer.Suggestion.TargetReached) << "budget " << budget;
    EXPECT_LE(answer.Suggestion.Bytes, budget);
    ASSERT_TRUE(answer.Search);

    // Each setting's highest quality that fits, and how its file looks on the whole picture.
    double bestDamage = std::numeric_limits<double>::infinity();
    int64_t bestBytes = 0;
    for (const TSettingCurve& c : answer.Search->Curves) {
        const TSizeCurve sizes = ComputeSizeCurve(*source, c.Options, cancel);
        int fits = 0;
        for (int q = 1; q <= 100; ++q)
            if (sizes.Bytes[size_t(q)] <= budget)
                fits = q;
        if (fits == 0)
            continue;
        EXPECT_EQ(c.Suggestion.Quality, fits) << EncoderSettingsText(c.Options);
        TAnalysisOptions baseline = c.Options;
        baseline.Progressive = false;  // a progressive file's pixels are baseline's
        const double damage =
            MeasureWholeAt(*source, baseline, fits, true, cancel).Butteraugli3Norm.value();
        const int64_t bytes = sizes.Bytes[size_t(fits)];
        if (damage < bestDamage || (damage == bestDamage && bytes < bestBytes)) {
            bestDamage = damage;
            bestBytes = bytes;
        }
    }
    TAnalysisOptions chosen = answer.Settings;
    chosen.Progressive = false;
    EXPECT_DOUBLE_EQ(MeasureWholeAt(*source, chosen, answer.Suggestion.Quality, true, cancel)
                         .Butteraugli3Norm.value(),
                     bestDamage)
        << EncoderSettingsText(answer.Settings) << " quality " << answer.Suggestion.Quality;
    EXPECT_EQ(answer.Suggestion.Bytes, bestBytes);
}

INSTANTIATE_TEST_SUITE_P(Pictures, WideSearchWithinABudget,
                         ::testing::Values(BudgetCase{"Mixed", MixedForWide, 0.6},
                                           BudgetCase{"Stripes", StripesForWide, 0.8},
                                           BudgetCase{"Smooth", SmoothForWide, 0.5},
                                           BudgetCase{"Grain", GrainPicture, 0.7}),
                         [](const auto& info) { return std::string(std::get<0>(info.param)); });

}  // namespace
