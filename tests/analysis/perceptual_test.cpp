// The perceptual encoder's answer to a target: the quality the whole-picture check chose for it,
// written as its real file, stays within the target, measured apart from the program by
// butteraugli_main on djpeg's decode.
#include "tests/analysis/support.h"
#include "tests/support/perceptualpictures.h"

#include "analysis/analysis.h"
#include "jpeg/jpeg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using namespace analysistest;
using testsupport::PictureKind;

// butteraugli_main's 3-norm at 80 nits between two PPM files; NaN when it gave none.
double Butteraugli3Norm(const std::filesystem::path& a, const std::filesystem::path& b,
                        const std::filesystem::path& out)
{
    testsupport::RunCommand("butteraugli_main '" + a.string() + "' '" + b.string() +
                            "' --pnorm 3 --intensity_target 80 >'" + out.string() +
                            "' 2>/dev/null");
    const std::vector<uint8_t> text = testsupport::ReadFileBytes(out);
    const std::string s(text.begin(), text.end());
    const size_t at = s.find("3-norm: ");
    return at == std::string::npos ? NAN : std::stod(s.substr(at + 8));
}

// Columns: picture, chroma.
using KindCase = std::tuple<PictureKind, TJPEGChromaSubsampling>;
class PerceptualAnswer : public ::testing::TestWithParam<KindCase> {};

TEST_P(PerceptualAnswer, StaysWithinTheTargetThatChoseIt)
{
    if (!ButteraugliAvailable())
        GTEST_SKIP() << "butteraugli is not available";
    if (!testsupport::HaveProgram("butteraugli_main") || !testsupport::HaveCodecTools())
        GTEST_SKIP() << "butteraugli_main, cjpeg or djpeg is not installed";
    const auto [kind, chroma] = GetParam();
    const QImage picture = testsupport::PictureOfKind(kind, 256, 192);
    const auto source = BitmapOf(picture);
    TAnalysisOptions options;
    options.Encoder = ecPerceptual;
    options.Chroma = chroma;
    const TTarget target{TTargetKind::Butteraugli3Norm, 1.0};
    TCancelFlag never;
    const std::vector<TDistancePoint> estimate =
        ComputeDistanceCurve(*source, options, target, never);
    const TWholeCheck check = CheckWholePicture(*source, options, target, estimate, never);
    ASSERT_TRUE(check.Reached);

    TJPEGImage image;
    image.SetEncoding({options, check.Quality});
    image.Assign(source.get());
    testsupport::TempDir dir;
    {
        TFileStream file((dir / "answer.jpg").string(), fmCreate);
        image.SaveToStream(file);
    }
    testsupport::WritePpm(dir / "source.ppm", picture);
    ASSERT_EQ(testsupport::RunCommand("djpeg -ppm -outfile '" + (dir / "answer.ppm").string() +
                                      "' '" + (dir / "answer.jpg").string() + "'"),
              0);
    const double distance =
        Butteraugli3Norm(dir / "source.ppm", dir / "answer.ppm", dir / "distance.txt");
    // The program's butteraugli and the reference tool agree to a fraction of a percent; a file
    // other than the one measured would be far off.
    EXPECT_LE(distance, target.Value * 1.01) << "quality " << check.Quality;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PerceptualAnswer,
    // Colour that changes from pixel to pixel (noise, saturated edges) reaches no target at
    // 4:2:0 with either encoder: the colour's resolution itself is the damage there.
    ::testing::Values(KindCase{PictureKind::Flat, cs420}, KindCase{PictureKind::Gradient, cs420},
                      KindCase{PictureKind::Text, cs420}, KindCase{PictureKind::Gradient, cs444},
                      KindCase{PictureKind::Noise, cs444},
                      KindCase{PictureKind::SaturatedEdges, cs444},
                      KindCase{PictureKind::Grain, cs420}),
    [](const ::testing::TestParamInfo<KindCase>& info) {
        return std::string(testsupport::NameOf(std::get<0>(info.param))) +
               (std::get<1>(info.param) == cs420 ? "420" : "444");
    });

}  // namespace
