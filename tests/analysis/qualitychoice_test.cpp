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
        EXPECT_FALSE(answer.Suggestion.Monotone) << "a higher quality misses the target";
    EXPECT_EQ(answer.Suggestion.SourceQuality, c.saved);
}

INSTANTIATE_TEST_SUITE_P(Saved, SourceQualityDip,
                         ::testing::Values(TDipCase{60, 320, 240}, TDipCase{85, 320, 240}),
                         [](const ::testing::TestParamInfo<TDipCase>& info) {
                             return "At" + std::to_string(info.param.saved);
                         });

}  // namespace
