// PSNR and SSIM against an independent reference: scikit-image's structural_similarity (Gaussian
// window, sigma 1.5, population covariance) and a plain PSNR in numpy, on the same pictures. The
// reference computes luma with the codec's own fixed-point formula.
#include "tests/analysis/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

using namespace analysistest;
using namespace testsupport;

namespace {

// Splitting on whitespace at most four times leaves the PPM's pixel bytes as the fifth part. The
// pixels are widened to int64 so the luma products don't wrap in eight bits. The three weights add
// up to 65536, so white stays white: (255 * 65536 + 32768) >> 16 is 255. The PSNR of RGB averages
// the squared error over all three channels together.
const char* const ReferenceScript = R"(
import sys, numpy as np
from skimage.metrics import structural_similarity
def ppm(path):
    data = open(path, 'rb').read()
    parts = data.split(maxsplit=4)
    w, h = int(parts[1]), int(parts[2])
    return np.frombuffer(parts[4][:w * h * 3], np.uint8).reshape(h, w, 3).astype(np.int64)
def luma(rgb):
    return ((19595 * rgb[..., 0] + 38470 * rgb[..., 1] + 7471 * rgb[..., 2] + 32768) >> 16).astype(np.uint8)
def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 'inf' if mse == 0 else repr(10 * np.log10(255.0 ** 2 / mse))
a, b = ppm(sys.argv[1]), ppm(sys.argv[2])
ya, yb = luma(a), luma(b)
ssim = structural_similarity(ya, yb, gaussian_weights=True, sigma=1.5, use_sample_covariance=False,
                             data_range=255)
print(psnr(ya, yb), psnr(a, b), repr(ssim))
)";

// The fields stand in the order in which the script prints its figures; ReferenceOf fills them by
// position.
struct Reference {
    double psnrLuma, psnrRgb, ssim;
};

// An empty string, which a short output file would leave, makes std::stod throw, so missing
// figures fail the test instead of passing as zero.
double Parse(const std::string& s) { return s == "inf" ? INFINITY : std::stod(s); }

// Both pictures go through files in a temporary directory, so the reference shares no measuring
// code with MeasureSimilarity. A failed script throws, which fails the calling test.
Reference ReferenceOf(const TBitmap& a, const TBitmap& b)
{
    testsupport::TempDir dir;
    WritePpm(dir / "a.ppm", a.Image());
    WritePpm(dir / "b.ppm", b.Image());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before python opens it.
    std::ofstream(dir / "ref.py") << ReferenceScript;
    // The Debian python with python3-skimage (scripts/setup installs it); a missing module fails.
    const std::string command = "/usr/bin/python3 '" + (dir / "ref.py").string() + "' '" +
                                (dir / "a.ppm").string() + "' '" + (dir / "b.ppm").string() +
                                "' > '" + (dir / "out.txt").string() + "'";
    if (testsupport::RunCommand(command) != 0)
        throw std::runtime_error("the reference failed (is python3-skimage installed?): " +
                                 command);
    std::ifstream in(dir / "out.txt");
    std::string l, r, s;
    in >> l >> r >> s;
    return {Parse(l), Parse(r), Parse(s)};
}

// {width, height, palette picture, grayscale, quality}
using SimilarityCase = std::tuple<int, int, bool, bool, int>;

class SimilarityTest : public ::testing::TestWithParam<SimilarityCase> {};

TEST_P(SimilarityTest, EqualsTheReferenceWithin1e4)
{
    const auto [width, height, palette, grayscale, quality] = GetParam();
    const auto source =
        BitmapOf(palette ? PalettePicture(width, height) : TestPicture(width, height, 3));
    // The same options drive the compression and the measurement, so a grey case is both stored
    // and compared as grey.
    const TAnalysisOptions options{false, grayscale};
    const auto decoded = RoundTrip(*source, options, quality);
    TCancelFlag cancel;
    const TSimilarity mine = MeasureSimilarity(*source, *decoded, options, cancel);
    const Reference ref = ReferenceOf(*source, *decoded);
    EXPECT_NEAR(mine.PsnrLuma, ref.psnrLuma, 1e-4);
    // In grey mode the source's colours are not compared: the RGB figure is the luma one.
    EXPECT_NEAR(mine.PsnrRgb, grayscale ? ref.psnrLuma : ref.psnrRgb, 1e-4);
    EXPECT_NEAR(mine.Ssim, ref.ssim, 1e-4);
}

// 11 x 11 is the smallest picture the reference takes, because sigma 1.5 gives it an 11 pixel
// window. Sides such as 35, 39, 101 and 75 are no multiples of 8, so the JPEG has partly filled
// blocks at its edges.
INSTANTIATE_TEST_SUITE_P(Pictures, SimilarityTest,
                         ::testing::Values(SimilarityCase{11, 11, false, false, 50},
                                           SimilarityCase{35, 39, false, false, 10},
                                           SimilarityCase{101, 75, false, false, 75},
                                           SimilarityCase{101, 75, false, true, 75},
                                           SimilarityCase{64, 48, true, false, 90},
                                           SimilarityCase{200, 150, false, false, 95}));

// With no difference the mean squared error is zero, so PSNR has to come out as positive infinity
// and not as a division fault or a NaN.
TEST(Similarity, IdenticalPicturesGiveInfinityAndOne)
{
    const auto source = BitmapOf(TestPicture(40, 30));
    TCancelFlag cancel;
    const TSimilarity s = MeasureSimilarity(*source, *source, {}, cancel);
    EXPECT_TRUE(std::isinf(s.PsnrLuma) && s.PsnrLuma > 0);
    EXPECT_TRUE(std::isinf(s.PsnrRgb) && s.PsnrRgb > 0);
    EXPECT_DOUBLE_EQ(s.Ssim, 1.0);
    const TReadouts r = MeasureReadouts(*source, *source, {}, 100, 1000, true, cancel);
    EXPECT_TRUE(std::isinf(r.PsnrLuma));
    EXPECT_DOUBLE_EQ(r.Ssim, 1.0);
    // 1000 is the file size passed above: 8000 bits over 1200 pixels is about 6.67 bits per pixel.
    EXPECT_DOUBLE_EQ(r.BitsPerPixel, 1000.0 * 8 / (40 * 30));
    if (ButteraugliAvailable()) {
        // ASSERT ends the test here when a figure is unset, before the lines below dereference it.
        ASSERT_TRUE(r.Butteraugli3Norm && r.ButteraugliMax);
        EXPECT_EQ(*r.Butteraugli3Norm, 0.0);
        EXPECT_EQ(*r.ButteraugliMax, 0.0);
    }
}

TEST(Similarity, TinyPicturesBelowTheWindowStillMeasure)
{
    // One size is below the 11 pixel window in both directions, one has a single short side, and
    // 10 x 10 misses by one pixel. The reference can't measure these, so just the bounds of the
    // results are checked.
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{3, 20}, std::pair{10, 10}}) {
        const auto source = BitmapOf(TestPicture(w, h));
        const auto decoded = RoundTrip(*source, {}, 20);
        TCancelFlag cancel;
        const TSimilarity s = MeasureSimilarity(*source, *decoded, {}, cancel);
        EXPECT_TRUE(std::isfinite(s.Ssim)) << w << " x " << h;
        EXPECT_LE(s.Ssim, 1.0);
        EXPECT_GT(s.PsnrRgb, 0.0);
    }
}

TEST(Similarity, PicturesOfDifferentSizesAreRefused)
{
    // Both pictures have 1200 pixels, so comparing pixel counts alone would not tell them apart;
    // width and height must each match.
    const auto a = BitmapOf(TestPicture(40, 30));
    const auto b = BitmapOf(TestPicture(30, 40));
    TCancelFlag cancel;
    EXPECT_THROW(MeasureSimilarity(*a, *b, {}, cancel), EInvalidGraphicOperation);
}

}  // namespace
