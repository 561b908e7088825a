// The quality choice on pictures that were JPEG files already: the quality a file's tables were
// scaled for is read back exactly, and where compressing again near that quality dips below the
// damage's trend, the suggestion is the lowest quality whose whole picture passes, found against
// every quality measured on the whole picture, with monotone false.
#include "analysis/qualitychoice.h"
#include "jpeg/jpeg.h"
#include "jpeg/tablequality.h"
#include "platform/graphics.h"
#include "platform/streams.h"
#include "tests/analysis/support.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <map>

using namespace analysistest;

namespace {

std::vector<uint8_t> Compressed(const TBitmap& source, const TAnalysisOptions& o, int quality)
{
    TJPEGImage image;
    image.SetEncoding({o, quality});
    image.Assign(const_cast<TBitmap*>(&source));
    image.EnsureCompressed();
    TMemoryStream& data = *image.Shared()->Data;
    return {data.Memory(), data.Memory() + data.Size()};
}

// A file whose tables are libjpeg's standard ones scaled linearly by a factor no quality from 1 to
// 100 gives (jpeg_set_linear_quality): IJG tables, but not those of any quality.
std::vector<uint8_t> LinearlyScaled(int scale)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = 16;
    c.image_height = 16;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_linear_quality(&c, scale, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(16 * 3, 128);
    JSAMPROW rows[1] = {row.data()};
    while (c.next_scanline < c.image_height)
        jpeg_write_scanlines(&c, rows, 1);
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

TEST(ScaledTableQuality, ReadsBackTheQualityEveryEncoderSettingWroteAndNoneForOtherTables)
{
    const std::unique_ptr<TBitmap> picture = BitmapOf(SkyPicture(64, 48));
    // {quality, progressive, grayscale, optimised, chroma}
    const struct {
        int quality;
        TAnalysisOptions options;
    } cases[] = {
        {1, {}},
        {13, {}},
        {50, {}},
        {60, {true, false, false, cs444}},
        {85, {false, true}},
        {85, {}},
        {99, {false, false, true, cs422}},
        {100, {}},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = Compressed(*picture, c.options, c.quality);
        EXPECT_EQ(ScaledTableQuality(bytes.data(), bytes.size()), std::optional<int>(c.quality))
            << "quality " << c.quality << ", " << EncoderSettingsText(c.options);
    }
    const std::vector<uint8_t> linear = LinearlyScaled(37);
    EXPECT_EQ(ScaledTableQuality(linear.data(), linear.size()), std::nullopt)
        << "scaled, but for no quality";
    const std::vector<uint8_t> notJpeg = {'B', 'M', 0, 1, 2, 3};
    EXPECT_EQ(ScaledTableQuality(notJpeg.data(), notJpeg.size()), std::nullopt);
    const std::vector<uint8_t> whole = Compressed(*picture, {}, 70);
    EXPECT_EQ(ScaledTableQuality(whole.data(), 20), std::nullopt) << "a header cut short";
}

// {quality the source was saved at, its picture}
struct TDipCase {
    int saved;
    int width, height;
};

class SourceQualityDip : public ::testing::TestWithParam<TDipCase> {};

TEST_P(SourceQualityDip, TheSuggestionIsTheLowestQualityWhoseWholePicturePasses)
{
    if (!ButteraugliAvailable())
        GTEST_SKIP() << "the installed libjxl has no butteraugli";
    const TDipCase& c = GetParam();
    const std::unique_ptr<TBitmap> picture = BitmapOf(SkyPicture(c.width, c.height));
    const std::vector<uint8_t> file = Compressed(*picture, {}, c.saved);
    ASSERT_EQ(ScaledTableQuality(file.data(), file.size()), std::optional<int>(c.saved));
    const std::unique_ptr<TBitmap> source = RoundTripForMeasuring(*picture, {}, c.saved);

    // Every quality on the whole picture: the truth the answer is held to.
    TCancelFlag cancel;
    std::map<int, double> whole;
    for (int q = 1; q <= 100; ++q)
        whole[q] = *MeasureWholeAt(*source, {}, q, true, cancel).Butteraugli3Norm;
    // A target that a quality a little above the saved one just meets, so that the bracket's
    // answer lies above the dip.
    const double target = whole[std::min(100, c.saved + 6)] * 1.001;
    int lowest = 0;
    for (const auto& [q, d] : whole)
        if (d <= target) {
            lowest = q;
            break;
        }
    bool ordered = true;
    for (int q = lowest + 1; q <= 100; ++q)
        if (whole[q] > target)
            ordered = false;

    TQualityRequest request;
    request.Target = {TTargetKind::Butteraugli3Norm, target};
    request.SourceQuality = c.saved;
    const TQualityAnswer answer = ChooseQuality(*source, request, cancel);
    std::string measured;
    for (const TWholeMeasure& m : answer.Check->Measured)
        measured += " " + std::to_string(m.Quality);
    EXPECT_EQ(answer.Suggestion.Quality, lowest)
        << "target " << target << ", measured" << measured << ", " << c.saved << ": "
        << whole[c.saved] << ", " << lowest << ": " << whole[lowest];
    EXPECT_TRUE(answer.Suggestion.TargetReached);
    EXPECT_FALSE(answer.Suggestion.Estimate);
    if (!ordered)
        EXPECT_FALSE(answer.Suggestion.Monotone)
            << "a higher quality misses the target; measured" << measured;
    EXPECT_EQ(answer.Suggestion.SourceQuality, c.saved);
}

INSTANTIATE_TEST_SUITE_P(Saved, SourceQualityDip,
                         ::testing::Values(TDipCase{60, 320, 240}, TDipCase{85, 320, 240}),
                         [](const ::testing::TestParamInfo<TDipCase>& info) {
                             return "At" + std::to_string(info.param.saved);
                         });

// The settings search decided on checked answers. The search's estimates are made misleading on
// purpose (the true winner left on its estimate, the others' answers estimated far too low), and
// the checked comparison must still end at the smallest file whose whole picture meets the target:
// every other setting's smaller files, measured on the whole picture, miss it.
// {name, how the estimates are misled}
enum class TMislead { Not, WinnerDroppedOthersTooLow };
struct TSearchCheckCase {
    const char* name;
    TMislead mislead;
};

class CheckedSearch : public ::testing::TestWithParam<TSearchCheckCase> {};

TEST_P(CheckedSearch, TheAnswerIsTheSmallestFileWhoseWholePictureMeetsTheTarget)
{
    if (!ButteraugliAvailable())
        GTEST_SKIP() << "the installed libjxl has no butteraugli";
    const std::unique_ptr<TBitmap> source = BitmapOf(DiscsPicture(192, 144));
    const TTarget target{TTargetKind::Butteraugli3Norm, 1.5};
    TCancelFlag cancel;
    TSettingSearch search = SearchSettings(*source, {}, target, 0, cancel);
    // Every setting's whole picture at every quality, and the exact sizes.
    std::map<TJPEGChromaSubsampling, std::map<int, double>> whole;
    std::vector<TSizeCurve> sizes;
    for (const TSettingCurve& c : search.Curves) {
        sizes.push_back(ComputeSizeCurve(*source, c.Options, cancel));
        if (!whole.count(c.Options.Chroma))
            for (int q = 1; q <= 100; ++q)
                whole[c.Options.Chroma][q] =
                    *MeasureWholeAt(*source, c.Options, q, true, cancel).Butteraugli3Norm;
    }
    // The truth: each setting's lowest quality that meets the target, the smallest such file.
    size_t truth = search.Curves.size();
    int64_t truthBytes = 0;
    for (size_t s = 0; s < search.Curves.size(); ++s)
        for (int q = 1; q <= 100; ++q)
            if (whole[search.Curves[s].Options.Chroma][q] <= target.Value) {
                if (truth == search.Curves.size() || sizes[s].Bytes[size_t(q)] < truthBytes) {
                    truth = s;
                    truthBytes = sizes[s].Bytes[size_t(q)];
                }
                break;
            }
    ASSERT_LT(truth, search.Curves.size()) << "the target is reached";

    if (GetParam().mislead == TMislead::WinnerDroppedOthersTooLow)
        for (TSettingCurve& c : search.Curves) {
            if (c.Options.Chroma == search.Curves[truth].Options.Chroma) {
                c.Suggestion.TargetReached = false;  // left after one misleading estimate
            } else {
                // An answer estimated far below the whole picture's: the first checked, it moves
                // up.
                c.Suggestion.TargetReached = true;
                c.Suggestion.Quality = 5;
                c.Suggestion.Bytes = sizes[size_t(&c - search.Curves.data())].Bytes[5];
            }
        }
    const TWholeCheck check = CheckSearchedSettings(*source, search, {}, target, {}, cancel);
    EXPECT_EQ(search.Settings, search.Curves[truth].Options)
        << EncoderSettingsText(search.Settings) << " against "
        << EncoderSettingsText(search.Curves[truth].Options);
    EXPECT_EQ(search.Suggestion.Bytes, truthBytes);
    EXPECT_TRUE(search.Suggestion.TargetReached);
    EXPECT_FALSE(search.Suggestion.Estimate);
    EXPECT_TRUE(check.Reached);
    EXPECT_EQ(check.Quality, search.Suggestion.Quality);
    for (const TSettingCurve& c : search.Curves)
        EXPECT_TRUE(c.Checked || c.MissedAt > 0 || !c.Suggestion.TargetReached)
            << EncoderSettingsText(c.Options) << ": each row says what the whole picture said";
}

INSTANTIATE_TEST_SUITE_P(Estimates, CheckedSearch,
                         ::testing::Values(TSearchCheckCase{"AsSearched", TMislead::Not},
                                           TSearchCheckCase{"WinnerDroppedOthersTooLow",
                                                            TMislead::WinnerDroppedOthersTooLow}),
                         [](const ::testing::TestParamInfo<TSearchCheckCase>& info) {
                             return std::string(info.param.name);
                         });

// Under a byte budget every setting's highest quality that fits is measured on the whole picture
// and the least damage wins, whatever the tiles said: here the tiles' curves are made to say the
// opposite of the truth.
TEST(CheckedSearchUnderABudget, TheLeastDamageOnTheWholePictureAmongTheFilesThatFitWins)
{
    if (!ButteraugliAvailable())
        GTEST_SKIP() << "the installed libjxl has no butteraugli";
    const std::unique_ptr<TBitmap> source = BitmapOf(DiscsPicture(192, 144));
    TCancelFlag cancel;
    const int64_t budget = ComputeSizeCurve(*source, {}, cancel).Bytes[60];
    const TTarget target{TTargetKind::Bytes, double(budget)};
    TSettingSearch search = SearchSettings(*source, {}, target, 0, cancel);
    double least = 1e9;
    std::vector<size_t> best;
    for (size_t s = 0; s < search.Curves.size(); ++s) {
        TSettingCurve& c = search.Curves[s];
        ASSERT_TRUE(c.Suggestion.TargetReached);
        const double d = *MeasureWholeAt(*source, c.Options, c.Suggestion.Quality, true, cancel)
                              .Butteraugli3Norm;
        if (d < least - 1e-12) {
            least = d;
            best = {s};
        } else if (std::abs(d - least) <= 1e-12) {
            best.push_back(s);
        }
        for (TDistancePoint& p : c.Distances)
            p.MetricValue = 100.0 - p.MetricValue;  // the tiles say the opposite
    }
    CheckSearchedSettings(*source, search, {}, target, {}, cancel);
    int64_t smallest = INT64_MAX;
    for (size_t s : best)
        smallest = std::min(smallest, search.Curves[s].Suggestion.Bytes);
    bool isBest = false;
    for (size_t s : best)
        isBest |=
            search.Settings == search.Curves[s].Options && search.Suggestion.Bytes == smallest;
    EXPECT_TRUE(isBest) << EncoderSettingsText(search.Settings) << " at quality "
                        << search.Suggestion.Quality << ", least damage " << least;
    EXPECT_LE(search.Suggestion.Bytes, budget);
}

}  // namespace
