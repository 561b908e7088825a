// The perceptual encoder's files: every one decodes with djpeg, without a warning, to exactly the
// pixels the program measures; the same bytes whatever the number of threads; a cancel leaves no
// data. The pictures are the kinds that stress it: flat, gradient, noise, text, saturated edges.
#include "jpeg/codec.h"
#include "jpeg/perceptual/internal.h"
#include "jpeg/perceptual/perceptual.h"
#include "jpeg/perceptualwrite.h"
#include "tests/jpeg/helpers.h"
#include "tests/support/perceptualpictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>

using namespace jpegtest;
using testsupport::PictureKind;
using testsupport::PictureOfKind;

namespace {

TJPEGEncoding Perceptual(int quality, TJPEGChromaSubsampling chroma, bool progressive, bool grey)
{
    TJPEGEncoding e;
    e.Quality = quality;
    e.Chroma = chroma;
    e.Progressive = progressive;
    e.Grayscale = grey;
    e.Encoder = ecPerceptual;
    return e;
}

std::vector<uint8_t> Encode(const QImage& picture, const TJPEGEncoding& encoding, int threads = 1)
{
    PictureBitmap source(picture);
    TJPEGImage image;
    image.SetEncoding(encoding);
    image.EncoderThreads = threads;
    image.Assign(&source);
    return SavedBytes(image);
}

// The samples of a binary PPM (P6) or PGM (P5) as red, green, blue triples.
std::vector<uint8_t> RgbOfPnm(const std::vector<uint8_t>& pnm, int& width, int& height)
{
    std::string head(pnm.begin(), pnm.begin() + std::min<size_t>(pnm.size(), 64));
    int max = 0, consumed = 0;
    char kind = 0;
    if (std::sscanf(head.c_str(), "P%c %d %d %d%n", &kind, &width, &height, &max, &consumed) != 4)
        return {};
    const size_t at = size_t(consumed) + 1;
    std::vector<uint8_t> rgb;
    const size_t count = size_t(width) * size_t(height);
    for (size_t i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c)
            rgb.push_back(pnm[at + (kind == '5' ? i : 3 * i + size_t(c))]);
    return rgb;
}

// Columns: picture, width, height, chroma, progressive, grey, quality.
struct FileCase {
    PictureKind kind;
    int width, height;
    TJPEGChromaSubsampling chroma;
    bool progressive, grey;
    int quality;
};

class PerceptualFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(PerceptualFile, DecodesWithDjpegWithoutAWarningToThePixelsTheProgramMeasures)
{
    REQUIRE_CODEC_TOOLS();
    const FileCase& c = GetParam();
    const QImage picture = PictureOfKind(c.kind, c.width, c.height);
    const std::vector<uint8_t> bytes =
        Encode(picture, Perceptual(c.quality, c.chroma, c.progressive, c.grey));

    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir / "p.jpg", bytes);
    const int status = testsupport::RunCommand("djpeg -ppm -outfile '" + (dir / "p.pnm").string() +
                                               "' '" + (dir / "p.jpg").string() + "' 2>'" +
                                               (dir / "err.txt").string() + "'");
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(testsupport::ReadFileBytes(dir / "err.txt").empty()) << "djpeg warned";
    int width = 0, height = 0;
    const std::vector<uint8_t> theirs =
        RgbOfPnm(testsupport::ReadFileBytes(dir / "p.pnm"), width, height);
    ASSERT_EQ(width, c.width);
    ASSERT_EQ(height, c.height);

    TJPEGImage read;
    TMemoryStream stream;
    Fill(stream, bytes);
    read.LoadFromStream(stream);
    std::string warning;
    const std::unique_ptr<TBitmap> ours = DecodeForMeasuring(read, nullptr, &warning);
    EXPECT_EQ(warning, "");
    ASSERT_EQ(ours->GetWidth(), c.width);
    size_t differing = 0;
    for (int y = 0; y < c.height; ++y) {
        const uint8_t* row = ours->ConstScanLine(y);
        for (int x = 0; x < c.width; ++x)
            for (int k = 0; k < 3; ++k)  // ours blue, green, red; theirs red, green, blue
                differing += row[3 * x + k] !=
                             theirs[(size_t(y) * size_t(c.width) + size_t(x)) * 3 + size_t(2 - k)];
    }
    EXPECT_EQ(differing, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PerceptualFile,
    ::testing::Values(FileCase{PictureKind::Flat, 64, 48, cs420, false, false, 75},
                      FileCase{PictureKind::Gradient, 101, 75, cs420, false, false, 60},
                      FileCase{PictureKind::Noise, 35, 39, cs422, true, false, 85},
                      FileCase{PictureKind::Text, 160, 96, cs444, false, false, 50},
                      FileCase{PictureKind::SaturatedEdges, 99, 67, cs420, true, false, 90},
                      FileCase{PictureKind::Noise, 1, 1, cs420, false, false, 75},
                      FileCase{PictureKind::Gradient, 17, 9, cs444, true, true, 30},
                      FileCase{PictureKind::Text, 160, 96, cs420, false, true, 100},
                      FileCase{PictureKind::Noise, 64, 64, cs420, false, false, 1},
                      FileCase{PictureKind::Grain, 203, 117, cs422, true, false, 75},
                      FileCase{PictureKind::Grain, 96, 64, cs420, false, true, 60}));

// Columns: picture, chroma, progressive.
using ThreadCase = std::tuple<PictureKind, TJPEGChromaSubsampling, bool>;
class PerceptualThreads : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(PerceptualThreads, GiveTheSameBytesOnOneAndOnManyThreads)
{
    const auto [kind, chroma, progressive] = GetParam();
    const QImage picture = PictureOfKind(kind, 333, 251);
    const TJPEGEncoding e = Perceptual(70, chroma, progressive, false);
    const std::vector<uint8_t> one = Encode(picture, e, 1);
    EXPECT_EQ(Encode(picture, e, 8), one);
    EXPECT_EQ(Encode(picture, e, 3), one);
    EXPECT_EQ(Encode(picture, e, 1), one);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PerceptualThreads,
                         // Grain takes the masking shape, the others the codec's.
                         ::testing::Combine(::testing::Values(PictureKind::Noise,
                                                              PictureKind::SaturatedEdges,
                                                              PictureKind::Grain),
                                            ::testing::Values(cs420, cs444),
                                            ::testing::Values(false, true)));

TEST(PerceptualEncoder, CancelledBeforeItStartsLeavesNoData)
{
    PictureBitmap source(PictureOfKind(PictureKind::Noise, 200, 120));
    TJPEGImage image;
    image.SetEncoding(Perceptual(75, cs420, false, false));
    image.Assign(&source);
    std::atomic<bool> cancel{true};
    image.SetCancelFlag(&cancel);
    image.EnsureCompressed();
    EXPECT_EQ(image.Shared()->Data, nullptr);
    cancel = false;
    image.EnsureCompressed();
    ASSERT_NE(image.Shared()->Data, nullptr);
    EXPECT_GT(image.Shared()->Data->Size(), 0);
}

// A baseline file's Huffman tables come from symbols the encoder counts itself, on its threads,
// and the codec writes it in one entropy pass: the file must be, byte for byte, the one the
// codec's own statistics pass and its optimised tables make from the same blocks. The pictures
// reach every path of the count: sizes that leave part MCUs at the right and the bottom (the
// codec's filling blocks), one block, grey (one component, not interleaved), each sampling, and
// qualities whose values are large (long DC differences) or few (long zero runs).
TEST(PerceptualEncoder, CountsTheBaselineSymbolsAsTheCodecsOwnOptimisedCodingDoes)
{
    struct Case {
        PictureKind kind;
        int width, height;
        int across, down;  // the luma's factors
        bool grey;
        int quality;
    };
    const Case cases[] = {
        {PictureKind::Grain, 203, 117, 2, 2, false, 75},
        {PictureKind::Noise, 333, 251, 2, 2, false, 70},
        {PictureKind::Text, 17, 9, 2, 2, false, 100},
        {PictureKind::SaturatedEdges, 99, 67, 2, 1, false, 90},
        {PictureKind::Gradient, 101, 75, 1, 1, false, 30},
        {PictureKind::Noise, 1, 1, 2, 2, false, 75},
        {PictureKind::Noise, 35, 39, 1, 2, false, 85},
        {PictureKind::Text, 160, 96, 1, 1, true, 50},
        {PictureKind::Grain, 41, 23, 1, 1, true, 95},
        {PictureKind::Flat, 64, 48, 2, 2, false, 1},
        {PictureKind::Noise, 64, 64, 2, 2, false, 1},
    };
    const auto written = [](const TQuantisedPicture& picture, int threads, bool codecStatistics) {
        TMemoryStream out;
        CodecContext ctx;
        SetUpCompressor(ctx, nullptr);
        CodecReleaser releaser{ctx};
        j_compress_ptr c = ctx.Compressor();
        CodecCall(ctx, [c, &out] { AttachStreamDestination(c, out); });
        WritePerceptualJPEG(ctx, picture, false, nullptr, std::nullopt, threads, codecStatistics);
        return BytesOf(out);
    };
    for (const Case& c : cases) {
        const QImage image = PictureOfKind(c.kind, c.width, c.height);
        TPerceptualPixels pixels{image.constBits(), c.width, c.height, image.bytesPerLine(), 3};
        TPerceptualSettings settings;
        settings.Quality = c.quality;
        settings.LumaAcross = c.across;
        settings.LumaDown = c.down;
        settings.Grayscale = c.grey;
        TQuantisedPicture picture;
        ASSERT_TRUE(QuantisePerceptually(pixels, settings, picture));
        const std::vector<uint8_t> codecs = written(picture, 1, true);
        const std::string name = std::string(testsupport::NameOf(c.kind)) + " " +
                                 std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                                 std::to_string(c.across) + "x" + std::to_string(c.down) +
                                 (c.grey ? " grey" : "") + " q" + std::to_string(c.quality);
        EXPECT_EQ(written(picture, 1, false), codecs) << name;
        EXPECT_EQ(written(picture, 3, false), codecs) << name;
    }
}

// The blocks' values against the pixels, with no file in between: a flat grey picture's blocks
// hold their level in the DC term and nothing else, at every sampling.
TEST(PerceptualEncoder, QuantisesAFlatPictureToItsDcTermsAlone)
{
    std::vector<uint8_t> pixels(size_t(40) * 30 * 3, 200);
    TPerceptualPixels view{pixels.data(), 40, 30, 40 * 3, 3};
    for (int across : {1, 2}) {
        TPerceptualSettings settings;
        settings.LumaAcross = across;
        settings.LumaDown = across;
        TQuantisedPicture picture;
        ASSERT_TRUE(QuantisePerceptually(view, settings, picture));
        ASSERT_EQ(picture.Components.size(), 3u);
        EXPECT_EQ(picture.Components[0].WidthInBlocks, 5);
        EXPECT_EQ(picture.Components[0].HeightInBlocks, 4);
        EXPECT_EQ(picture.Components[1].WidthInBlocks, across == 2 ? 3 : 5);
        const int16_t* luma = picture.Components[0].Block(0, 0);
        // Level 200 is 72 above the middle; the DC term is 8 times that over its table's step.
        EXPECT_EQ(luma[0], std::lround(72.0 * 8 / picture.Tables[0][0]));
        for (const TQuantisedComponent& comp : picture.Components)
            for (size_t i = 0; i < comp.Values.size(); ++i) {
                if (i % 64 != 0) {
                    ASSERT_EQ(comp.Values[i], 0) << "an AC term of a flat picture";
                }
            }
    }
}

// The lambda's masking near an edge: a textured block within reach of a smooth one masks no more
// than `ratio` times the smooth one (its ringing shows there); one deeper in the texture keeps its
// own; reach 0 leaves the field as it is. Columns 0-2 are smooth, 3-9 textured.
TEST(PerceptualEncoder, HoldsTheMaskingDownBesideASmoothArea)
{
    const int32_t width = 10, height = 4;
    std::vector<float> field(size_t(width) * height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            field[size_t(y) * width + size_t(x)] = x < 3 ? 0.05f : 4.0f;
    // Columns: reach, ratio, the first column that keeps its own masking.
    struct Case {
        int reach;
        float ratio;
        int32_t firstKept;
    };
    for (const Case c : {Case{0, 1.0f, 0}, Case{2, 1.0f, 5}, Case{2, 3.0f, 5}, Case{4, 1.0f, 7}}) {
        const std::vector<float> held = EdgeAwareMasking(field, width, height, c.reach, c.ratio);
        ASSERT_EQ(held.size(), field.size());
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const float own = field[size_t(y) * width + size_t(x)];
                const float expected = x < 3 || x >= c.firstKept ? own : c.ratio * 0.05f;
                EXPECT_FLOAT_EQ(held[size_t(y) * width + size_t(x)], expected)
                    << "reach " << c.reach << " ratio " << c.ratio << " column " << x;
            }
    }
}

// The table shape is chosen per picture from its masking: a photo-like picture, whose every block
// carries some grain, gets the masking shape (a finer colour table than the codec's); a rendered
// one with grainless blocks, or one busy all over, gets the codec's own tables. At quality 50 the
// codec's tables are the published example tables themselves.
TEST(PerceptualEncoder, ChoosesTheTableShapeForThePicture)
{
    constexpr std::array<uint16_t, 64> exampleColour = {
        17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
        99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
        99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
    // Columns: the picture's grain (+- levels on a smooth gradient; 0: none), codec's shape.
    struct Case {
        int grain;
        bool codecShape;
    };
    for (const Case c : {Case{0, true}, Case{1, false}, Case{2, false}, Case{120, true}}) {
        const int width = 128, height = 96;
        std::vector<uint8_t> pixels(size_t(width) * height * 3);
        uint32_t state = 12345;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < 3; ++k) {
                    state = state * 1664525u + 1013904223u;
                    const int n = c.grain ? int(state >> 8) % (2 * c.grain + 1) - c.grain : 0;
                    pixels[(size_t(y) * width + size_t(x)) * 3 + size_t(k)] =
                        uint8_t(std::clamp(60 + x + 20 * k + n, 0, 255));
                }
        TPerceptualPixels view{pixels.data(), width, height, width * 3, 3};
        TPerceptualSettings settings;
        settings.Quality = 50;
        TQuantisedPicture picture;
        ASSERT_TRUE(QuantisePerceptually(view, settings, picture));
        EXPECT_EQ(picture.Tables[1] == exampleColour, c.codecShape) << "grain " << c.grain;
        if (!c.codecShape) {
            EXPECT_LT(picture.Tables[1][0], exampleColour[0]) << "grain " << c.grain;
        }
    }
}

// The rule itself on the masking figures of photos the benchmark measured, where the shape it
// takes gave the smaller file at the same distance: grainless rendered wallpapers and pictures
// busy all over get the codec's shape, photos with any grain the masking shape (a grey photo of
// smooth walls at 0.021 took 5 % fewer bytes with it), up to a median of 1.7 (a leaf's close-up
// at 1.59 took 14 % fewer bytes with the masking shape; a field of needles at 1.88 took 3 % more
// with it than with the codec's).
TEST(PerceptualEncoder, TakesTheShapeThatWonOnTheBenchmarksPhotos)
{
    struct Case {
        const char* photo;
        float lowest, median;
        bool codecShape;
    };
    for (const Case c :
         {Case{"rendered wallpaper", 0.001f, 0.023f, true},
          Case{"grey architecture, smooth walls", 0.021f, 0.268f, false},
          Case{"water drop", 0.049f, 0.188f, false}, Case{"sky", 0.407f, 0.498f, false},
          Case{"leaf close-up", 1.262f, 1.585f, false}, Case{"needles", 0.610f, 1.877f, true},
          Case{"busy abstract", 1.828f, 3.421f, true}}) {
        TMaskingSummary masking;
        masking.Lowest = c.lowest;
        masking.Median = c.median;
        const TTableShape shape = ShapeForPicture(masking);
        EXPECT_EQ(shape.ChromaLambda == 0.0f, c.codecShape) << c.photo;
    }
}

}  // namespace
