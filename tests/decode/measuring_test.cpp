// The decode the analysis measures: the bytes as a plain viewer shows them (djpeg's defaults),
// whatever the image's own display options; and what the codec says beside a decode (its
// warnings) and in its errors (its own words).
#include "tests/decode/decode_support.h"

#include <gtest/gtest.h>

namespace {

using namespace decodetest;

// Columns: cjpeg switches of the file, the image's display options (which must not matter).
struct MeasuringCase {
    const char* cjpeg;
    Options display;
};

class MeasuringDecode : public ::testing::TestWithParam<MeasuringCase> {};

TEST_P(MeasuringDecode, EqualsDjpegsPlainDecodeWhateverTheDisplayOptions)
{
    if (!HaveCodecTools())
        GTEST_SKIP() << "cjpeg/djpeg are not installed";
    const MeasuringCase& c = GetParam();
    const Bytes jpeg = Cjpeg(c.cjpeg, TestPicture(101, 75));
    Bytes reference;
    ASSERT_TRUE(RunTool("djpeg", "-pnm", jpeg, reference));
    const RgbPicture expected = ParsePnm(reference);

    auto image = LoadImage(jpeg, c.display);
    std::string warning = "unset";
    const std::unique_ptr<TBitmap> decoded = DecodeForMeasuring(*image, nullptr, &warning);
    ASSERT_EQ(decoded->PixelFormat(), TPixelFormat::pf24bit);
    const RgbPicture actual = PixelsOf(*decoded);
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    size_t differ = 0;
    for (size_t i = 0; i < expected.rgb.size(); ++i)
        differ += expected.rgb[i] != actual.rgb[i];
    EXPECT_EQ(differ, 0u) << "samples differing from djpeg -pnm";
    EXPECT_EQ(warning, "") << "a whole file decodes without a warning";
}

INSTANTIATE_TEST_SUITE_P(
    Files, MeasuringDecode,
    ::testing::Values(
        MeasuringCase{"-quality 75", {}},
        MeasuringCase{"-quality 75", {2, dsFast, od8Bit, false, false, true}},
        MeasuringCase{"-quality 30 -progressive", {0, dsFast, od24Bit, false, true, false}},
        // Grey: the display dithers to 236 levels, the measure sees all 256 as they are.
        MeasuringCase{"-quality 75 -grayscale", {}},
        MeasuringCase{"-quality 90 -grayscale", {0, dsFast, od24Bit, true, false, true}},
        MeasuringCase{"-quality 50 -grayscale -progressive",
                      {1, dsAccurate, od8Bit, true, false, true}}));

// Columns: how the file is damaged, the codec's warning expected (in its words).
struct WarningCase {
    const char* name;
    size_t keep;  // bytes kept from the front (0: all), for a truncated file
    const char* warning;
};

class CodecWarnings : public ::testing::TestWithParam<WarningCase> {};

TEST_P(CodecWarnings, AreKeptInTheCodecsWordsWhileTheDecodeGoesOn)
{
    const WarningCase& c = GetParam();
    Bytes jpeg = Cjpeg("-quality 90", TestPicture(160, 120));
    if (c.keep)
        jpeg.resize(c.keep);
    auto image = LoadImage(jpeg, {});
    TBitmap* bitmap = nullptr;
    ASSERT_NO_THROW(bitmap = image->DecodedBitmap());
    EXPECT_EQ(bitmap->GetWidth(), 160) << "the picture is still decoded as far as it goes";
    EXPECT_EQ(image->CodecWarning(), c.warning);
    std::string warning;
    DecodeForMeasuring(*image, nullptr, &warning);
    EXPECT_EQ(warning, c.warning);
}

INSTANTIATE_TEST_SUITE_P(Files, CodecWarnings,
                         ::testing::Values(WarningCase{"whole", 0, ""},
                                           WarningCase{"truncated", 2000,
                                                       "Premature end of JPEG file"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CodecErrors, CarryTheCodecsOwnWordsBesideTheNumber)
{
    auto image = LoadImage({}, {});
    try {
        image->DecodedBitmap();
        FAIL() << "empty data decodes";
    } catch (const EJPEG& e) {
        EXPECT_STREQ(e.what(), ("JPEG error #" + std::to_string(e.MessageCode)).c_str())
            << "the message stays the number alone";
        EXPECT_EQ(e.CodecText, "Empty input file");
    }
    // A header the codec refuses: its text comes with the parameter it named.
    Bytes jpeg = Cjpeg("-quality 90", TestPicture(16, 16));
    size_t frame = 2;
    while (frame + 4 < jpeg.size() && !(jpeg[frame] == 0xFF && jpeg[frame + 1] == 0xC0))
        ++frame;
    ASSERT_LT(frame + 4, jpeg.size());
    jpeg[frame + 4] = 9;  // the sample precision
    try {
        LoadImage(jpeg, {})->DecodedBitmap();
        FAIL() << "a precision of 9 bits decodes";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.CodecText, "Unsupported JPEG data precision 9");
    }
}

}  // namespace
