// The search over chroma subsampling and Huffman tables: what it tries, which setting it picks
// for pictures that need colour resolution and for those that don't, and its answer against
// every combination measured at every quality.
#include "tests/analysis/support.h"

#include "jpeg/jpeg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
    // Columns: progressive, grey, the number of combinations.
    const std::tuple<bool, bool, size_t> cases[] = {
        {false, false, 6}, {true, false, 3}, {false, true, 2}, {true, true, 1}};
    for (const auto& [progressive, grey, count] : cases) {
        TAnalysisOptions own;
        own.Progressive = progressive;
        own.Grayscale = grey;
        own.Chroma = cs422;
        const auto settings = SearchedSettings(own);
        EXPECT_EQ(settings.size(), count) << progressive << grey;
        EXPECT_NE(std::find(settings.begin(), settings.end(), own), settings.end());
        for (const TAnalysisOptions& s : settings)
            EXPECT_TRUE(s.Progressive == progressive && s.Grayscale == grey);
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
        *source, TAnalysisOptions{}, 1.5, 90, cancel,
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
    const TSettingSearch search = SearchSettings(*source, TAnalysisOptions{}, 1.5, 0, cancel);
    for (const TSettingCurve& c : search.Curves) {
        if (c.Options.Chroma == cs420) {
            EXPECT_FALSE(c.Suggestion.TargetReached);
        }
    }
}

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
    const TSettingSearch search = SearchSettings(*source, TAnalysisOptions{}, Target, 0, cancel);
    ASSERT_TRUE(search.Suggestion.TargetReached);
    EXPECT_EQ(search.Suggestion.Bytes, smallest)
        << EncoderSettingsText(search.Settings) << " quality " << search.Suggestion.Quality;
}

}  // namespace
