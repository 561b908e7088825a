// Decoded pixels against libjpeg-turbo's own djpeg with the same settings, over files of the
// shared corpus and pictures compressed here. Where djpeg writes nothing, the decode must raise
// EJPEG; where djpeg only warns (damaged or cut files), the decode must succeed with its pixels.
#include "tests/decode/decode_support.h"

#include <gtest/gtest.h>

using namespace decodetest;

namespace {

// {scale step, speed, depth, grayscale output, incremental display}
struct Setting {
    // An exponent, not a divisor: DjpegArgs turns it into 1 << scaleStep, so 0, 1, 2 and 3 stand
    // for full size, 1/2, 1/4 and 1/8.
    uint8_t scaleStep;
    TJPEGPerformance speed;
    TJPEGPixelFormat depth;
    bool grayscale;
    bool incremental;
};

// Incremental display has no djpeg switch, so an incremental row is held to the same reference as
// a plain row with the same other values: it may change how the picture arrives, not its pixels.
const Setting kSettings[] = {
    {0, dsAccurate, od24Bit, false, false}, {1, dsAccurate, od24Bit, false, false},
    {2, dsFast, od24Bit, false, false},     {3, dsAccurate, od24Bit, false, false},
    {0, dsAccurate, od8Bit, false, false},  {1, dsFast, od8Bit, false, false},
    {0, dsAccurate, od24Bit, true, false},  {2, dsFast, od24Bit, true, false},
    {0, dsAccurate, od24Bit, false, true},  {0, dsAccurate, od8Bit, false, true},
    {1, dsFast, od8Bit, false, true},       {3, dsFast, od24Bit, true, true},
};

// A file of the shared corpus, or (empty path) a picture compressed here with cjpeg `args`.
// fourChannel: CMYK or YCCK, which decodes to 24 bits at either depth.
struct Source {
    const char* name;  // corpus path under jpeg/, or a label
    // This pointer, not the path, tells the two kinds apart: null means a corpus file. An empty
    // string would still mean a picture made here, with cjpeg's defaults.
    const char* cjpegArgs;
    bool fourChannel;
};

// No outcome is stored here, since djpeg decides at run time whether a file decodes. A new row
// needs a name that stays unique once ParamName has dropped the directory and replaced the
// punctuation.
const Source kSources[] = {
    {"libjpeg-turbo/testorig.jpg", nullptr, false},
    {"libjpeg-turbo/testimgp.jpg", nullptr, false},
    {"libjpeg-turbo/testimggray.jpg", nullptr, false},
    {"libjpeg-turbo/testimgari.jpg", nullptr, false},
    {"libjpeg-turbo/testorig12.jpg", nullptr, false},
    {"go/video-001.q50.410.jpeg", nullptr, false},
    {"go/video-001.q50.422.jpeg", nullptr, false},
    {"go/video-001.q50.440.progressive.jpeg", nullptr, false},
    {"go/video-001.221212.jpeg", nullptr, false},
    {"go/video-001.rgb.jpeg", nullptr, false},
    {"go/video-001.cmyk.jpeg", nullptr, true},
    {"go/video-001.progressive.truncated.jpeg", nullptr, false},
    {"go/video-005.gray.q50.2x2.jpeg", nullptr, false},
    {"mozilla/jpg-cmyk-1.jpg", nullptr, true},
    {"mozilla/jpg-cmyk-2.jpg", nullptr, true},
    {"mozilla/jpg-size-1x1.jpg", nullptr, false},
    {"mozilla/jpg-size-17x17.jpg", nullptr, false},
    {"jpeg-decoder/restarts.jpg", nullptr, false},
    {"jpeg-decoder/non-interleaved-mcu.jpg", nullptr, false},
    {"jpeg-decoder/partial_progressive.jpg", nullptr, false},
    {"jpeg-decoder/progressive-missing-dc.jpg", nullptr, false},
    {"jpeg-decoder/grayscale_long.jpg", nullptr, false},
    {"jpeg-decoder/extraneous-data.jpg", nullptr, false},
    {"jpeg-decoder/missing-sos.jpg", nullptr, false},
    {"jpeg-decoder/null_height.jpg", nullptr, false},
    {"jpeg-decoder/max_size.jpg", nullptr, false},
    {"pillow/truncated_jpeg.jpg", nullptr, false},
    {"pillow/junk_jpeg_header.jpg", nullptr, false},
    {"pillow/app13.jpg", nullptr, false},
    {"made/baseline-101x75", "-quality 85", false},
    {"made/progressive-101x75", "-progressive -quality 60", false},
    {"made/grey-progressive-35x39", "-grayscale -progressive", false},
    {"made/444-1x1", "-sample 1x1", false},
};

// The mapping of settings to djpeg switches; quantised output adds the colour count and dither.
std::string DjpegArgs(const Setting& s, bool quantised)
{
    std::string args = "-pnm -scale 1/" + std::to_string(1 << s.scaleStep);
    args += s.speed == dsFast ? " -dct fast" : " -dct int";
    if (s.grayscale)
        args += " -grayscale";
    // The 236 here must agree with the palette limit checked in the test. The speed picks the
    // dither as well as the DCT, so both sides have to switch the two together.
    if (quantised)
        args += std::string(" -colors 236") +
                (s.speed == dsFast ? " -dither ordered -onepass" : " -dither fs");
    return args;
}

Bytes SourceBytes(const Source& src)
{
    if (!src.cjpegArgs)
        return testsupport::ReadFileBytes(testsupport::SharedTestData() / "jpeg" / src.name);
    const std::string name = src.name;
    // The size is parsed from the end of the label, so earlier dashes do no harm: in
    // made/grey-progressive-35x39 the last x and the dash before it enclose 35, and 39 follows.
    const auto x = name.rfind('x');
    const auto dash = name.rfind('-', x);
    const int w = std::stoi(name.substr(dash + 1, x - dash - 1));
    const int h = std::stoi(name.substr(x + 1));
    return Cjpeg(src.cjpegArgs, TestPicture(w, h));
}

using Param = std::tuple<Source, Setting>;

class DecodedPixels : public ::testing::TestWithParam<Param> {};

TEST_P(DecodedPixels, EqualDjpegWithTheSameSettings)
{
    const auto& [src, s] = GetParam();
    if (!src.cjpegArgs) {
        REQUIRE_SHARED_TESTDATA();
    }
    // This has to come before SourceBytes, which runs cjpeg for the made pictures.
    if (!HaveCodecTools())
        GTEST_SKIP() << "cjpeg/djpeg/jpegtran not installed";
    const Bytes jpeg = SourceBytes(src);

    // Whether the file has one component shows in djpeg's plain output (a PGM).
    Bytes plain;
    const bool decodable = RunTool("djpeg", "-pnm", jpeg, plain);
    // A binary PGM starts with P5 and a colour PPM with P6, so the second byte tells. If this run
    // fails, the flag stays false and the setting alone decides.
    const bool oneComponent = decodable && plain.size() > 1 && plain[1] == '5';
    // A grey file at od24Bit is still expected as 8 bits with a palette, while a CMYK file at
    // od8Bit is expected as 24 bits unless grey output is asked for.
    const bool quantised = s.grayscale || oneComponent || (s.depth == od8Bit && !src.fourChannel);
    const std::string args = DjpegArgs(s, quantised);
    Bytes reference;
    const bool djpegWrote = RunTool("djpeg", args, jpeg, reference);

    // Loading stands outside the exception checks: for a file djpeg refuses, the error has to come
    // from asking for the bitmap, not from here.
    auto image = LoadImage(jpeg, {s.scaleStep, s.speed, s.depth, s.grayscale, s.incremental, true});
    if (!djpegWrote) {
        EXPECT_THROW(image->DecodedBitmap(), EJPEG) << "djpeg " << args << " writes nothing";
        return;
    }
    TBitmap* bitmap = nullptr;
    ASSERT_NO_THROW(bitmap = image->DecodedBitmap());
    ASSERT_EQ(bitmap->PixelFormat(), quantised ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
    if (quantised) {
        EXPECT_LE(GetPaletteEntries(bitmap->GetPalette(), 0, 0, nullptr), 236u);
    }

    const RgbPicture expected = ParsePnm(reference);
    const RgbPicture actual = PixelsOf(*bitmap);
    // Equal sizes are asserted first because the loop below indexes both pictures with the
    // expected one's length.
    ASSERT_EQ(expected.width, actual.width);
    ASSERT_EQ(expected.height, actual.height);
    size_t differ = 0;
    // Counts colour samples, three to a pixel, so that a mismatch gives one failure with its
    // extent instead of one for each sample.
    for (size_t i = 0; i < expected.rgb.size(); ++i)
        differ += expected.rgb[i] != actual.rgb[i];
    EXPECT_EQ(differ, 0u) << "samples differing from djpeg " << args;
}

std::string ParamName(const ::testing::TestParamInfo<Param>& info)
{
    const auto& [src, s] = info.param;
    std::string name = src.name;
    name = name.substr(name.find('/') + 1);
    // GoogleTest takes only letters, digits and underscores in these names. The cast is needed
    // because isalnum is undefined for negative char values. With the second setting,
    // go/video-001.rgb.jpeg becomes video_001_rgb_jpeg_s1_accurate_24bit.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    name += "_s" + std::to_string(s.scaleStep) + (s.speed == dsFast ? "_fast" : "_accurate") +
            (s.depth == od8Bit ? "_8bit" : "_24bit") + (s.grayscale ? "_grey" : "") +
            (s.incremental ? "_incremental" : "");
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, DecodedPixels,
                         ::testing::Combine(::testing::ValuesIn(kSources),
                                            ::testing::ValuesIn(kSettings)),
                         ParamName);

}  // namespace
