// The size curve against the codec's own cjpeg, its coarse pass, and the source it leaves alone.
#include "tests/analysis/support.h"

#include "jpeg/jpeg.h"

#include <gtest/gtest.h>

using namespace analysistest;
using namespace testsupport;

namespace {

// {width, height, palette picture, progressive, grayscale}
using CurveCase = std::tuple<int, int, bool, bool, bool>;

class SizeCurveTest : public ::testing::TestWithParam<CurveCase> {};

// The curve has to hold the exact length of the file cjpeg writes, not an estimate. Both sides
// start from the same picture: the bitmap directly, cjpeg through a PPM file.
TEST_P(SizeCurveTest, EveryQualityIsKnownAndSampledOnesEqualCjpegLengths)
{
    const auto [width, height, palette, progressive, grayscale] = GetParam();
    const QImage picture = palette ? PalettePicture(width, height) : TestPicture(width, height, 7);
    const auto source = BitmapOf(picture);
    const TAnalysisOptions options{progressive, grayscale};
    TCancelFlag cancel;
    const TSizeCurve curve = ComputeSizeCurve(*source, options, cancel);
    // An incomplete curve stops the test here, before its gaps are reported as wrong lengths.
    ASSERT_TRUE(curve.Complete());
    testsupport::TempDir dir;
    WritePpm(dir / "in.ppm", picture);
    for (int q : {1, 2, 37, 75, 88, 90, 99, 100}) {
        SCOPED_TRACE("quality " + std::to_string(q));
        // Bytes is indexed by the quality itself, so quality 1 is at index 1 and quality 100 needs
        // an array of at least 101 entries.
        EXPECT_EQ(curve.Bytes[size_t(q)],
                  int64_t(Cjpeg(CjpegSwitches(q, options), dir / "in.ppm").size()));
    }
}

// The cases mix a single pixel, sides that are no multiple of 8, palette pictures, and progressive
// and grey files in several combinations.
INSTANTIATE_TEST_SUITE_P(Pictures, SizeCurveTest,
                         ::testing::Values(CurveCase{1, 1, false, false, false},
                                           CurveCase{35, 39, false, false, false},
                                           CurveCase{101, 75, false, true, false},
                                           CurveCase{101, 75, false, false, true},
                                           CurveCase{64, 48, true, true, true},
                                           CurveCase{64, 48, true, false, false},
                                           CurveCase{300, 200, false, true, false}));

TEST(SizeCurve, TheCoarsePassArrivesFirstWithItsQualitiesOnly)
{
    const auto source = BitmapOf(TestPicture(80, 60));
    TCancelFlag cancel;
    int calls = 0;
    TSizeCurve coarse;
    // The callback keeps a copy of the coarse curve, so it can be compared with the finished one
    // after the call returns.
    const TSizeCurve full = ComputeSizeCurve(*source, {}, cancel, [&](const TSizeCurve& c) {
        ++calls;
        coarse = c;
    });
    EXPECT_EQ(calls, 1);
    const auto& qualities = CoarseQualities();
    EXPECT_GE(qualities.size(), 18u);
    EXPECT_LE(qualities.size(), 22u);
    for (int q = 1; q <= 100; ++q) {
        const bool inCoarse = std::find(qualities.begin(), qualities.end(), q) != qualities.end();
        // A quality not measured yet must not hold a positive size, which lets a reader of the
        // partial curve tell gaps from results.
        EXPECT_EQ(coarse.Bytes[size_t(q)] > 0, inCoarse) << "quality " << q;
        if (inCoarse) {
            // The later pass may add qualities but must not alter a size already handed out.
            EXPECT_EQ(coarse.Bytes[size_t(q)], full.Bytes[size_t(q)]) << "quality " << q;
        }
    }
    // Denser above 85: more than half the points in the top sixth of the range.
    EXPECT_GT(std::count_if(qualities.begin(), qualities.end(), [](int q) { return q > 85; }) * 2,
              std::ptrdiff_t(qualities.size()) / 2);
}

TEST(SizeCurve, TheSourceIsSharedNotChangedAndNoPaletteIsLeftBehind)
{
    const auto source = BitmapOf(PalettePicture(40, 30));
    // Copying a QImage shares its pixel buffer, so this holds the very buffer the bitmap uses.
    const QImage before = source->Image();
    const int palettes = LivePaletteCount();
    TCancelFlag cancel;
    ComputeSizeCurve(*source, {true, true}, cancel);
    EXPECT_EQ(source->Image(), before);
    // Equal pixels would not reveal a deep copy, so the addresses are compared too. constBits is
    // used because bits would itself detach the image.
    EXPECT_EQ(source->Image().constBits(), before.constBits()) << "the source was detached";
    EXPECT_EQ(source->PixelFormat(), TPixelFormat::pf8bit);
    // The palette count is back where it began, so any palette made during the computation has
    // been released.
    EXPECT_EQ(LivePaletteCount(), palettes);
}

TEST(SizeCurve, AnEmptySourceIsRefusedInOneLine)
{
    TBitmap empty;
    TCancelFlag cancel;
    try {
        ComputeSizeCurve(empty, {}, cancel);
        // Returning normally is a failure, and so is an exception of another type, which would
        // pass the handler below.
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
}

TEST(AnalysisPixelLimit, CoversA12MegapixelPhotoAndStaysWithinWhatABitmapMayHold)
{
    EXPECT_GE(AnalysisPixelLimit(), 12'000'000);
    EXPECT_LE(AnalysisPixelLimit(), MaxBitmapPixels);
}

}  // namespace
