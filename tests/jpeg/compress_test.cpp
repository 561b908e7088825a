// Compression of an image's bitmap: the bytes against the codec's own cjpeg, the sources it takes,
// the notifications, cancelling and the state each failure leaves.
#include "jpeg/codec.h"
#include "platform/bmp.h"
#include "tests/jpeg/helpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

using namespace jpegtest;

namespace {

// The clamp turns 0 into 1 and 255 into 100. The -baseline switch keeps the quantisation values
// within 8 bits, which matters at low qualities: at 1 the values are scaled up far beyond 255 and
// have to be capped in the same way on both sides for equal bytes.
std::string Switches(int quality, bool progressive, bool grayscale)
{
    // The codec clamps the quality to 1..100; cjpeg is asked for the clamped value directly.
    std::string s = "-quality " + std::to_string(std::clamp(quality, 1, 100)) + " -baseline";
    if (progressive)
        s += " -progressive";
    if (grayscale)
        s += " -grayscale";
    return s;
}

// The bytes of image, given the options and the picture, then saved.
std::vector<uint8_t> Compress(TJPEGImage& image, const QImage& picture, int quality,
                              bool progressive, bool grayscale)
{
    PictureBitmap source(picture);
    // The field is a byte, so 0 and 255 arrive as they are, and any clamping seen in the results
    // happens further down.
    image.Quality = uint8_t(quality);
    // The options have to be in place before SavedBytes, which triggers the compression: data once
    // made is not made again when they change.
    image.Progressive = progressive;
    image.SetGrayscale(grayscale);
    image.Assign(&source);
    return SavedBytes(image);
}

std::vector<uint8_t> Compress(const QImage& picture, int quality, bool progressive, bool grayscale)
{
    // A fresh image for each call, so no earlier data or setting can reach the result.
    TJPEGImage image;
    return Compress(image, picture, quality, progressive, grayscale);
}

// Columns: quality, progressive, grayscale, width, height.
using ByteCase = std::tuple<int, bool, bool, std::pair<int, int>>;
class CompressionBytes : public ::testing::TestWithParam<ByteCase> {};

TEST_P(CompressionBytes, EqualWhatCjpegWritesForTheSamePixels)
{
    const auto [quality, progressive, grayscale, size] = GetParam();
    // The seed depends on size and quality, for example 101 * 31 + 50 = 3181, but not on the two
    // flags. The progressive and grey variants of a case therefore compress the same picture.
    const QImage picture =
        TestPicture(size.first, size.second, uint32_t(size.first * 31 + quality));
    TJPEGImage image;
    const auto bytes = Compress(image, picture, quality, progressive, grayscale);
    EXPECT_EQ(bytes, Cjpeg(Switches(quality, progressive, grayscale), picture));
    EXPECT_EQ(image.Shared()->Width, size.first);
    EXPECT_EQ(image.Shared()->Height, size.second);
    EXPECT_EQ(image.Shared()->Grayscale, grayscale);
    // Grey output does not touch the image's own bitmap, which stays at 24 bits.
    EXPECT_EQ(image.Bitmap()->PixelFormat(), TPixelFormat::pf24bit);
}

// Qualities 0 and 255 lie outside the codec's range. The sizes are not multiples of the 8 or 16
// pixel blocks, so the padding at the edges is compared too: 17 is just one column over a 16-pixel
// block. The lists multiply to 120 cases.
INSTANTIATE_TEST_SUITE_P(Table, CompressionBytes,
                         ::testing::Combine(::testing::Values(0, 1, 50, 75, 100, 255),
                                            ::testing::Bool(), ::testing::Bool(),
                                            ::testing::Values(std::pair{1, 1}, std::pair{17, 1},
                                                              std::pair{1, 9}, std::pair{35, 39},
                                                              std::pair{101, 75})));

// The two encoder settings beside quality, progressive and grey. Columns: quality, progressive,
// grayscale, optimised Huffman tables, chroma subsampling, width x height.
using SettingsCase = std::tuple<int, bool, bool, bool, TJPEGChromaSubsampling, std::pair<int, int>>;
class CompressionSettingsBytes : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(CompressionSettingsBytes, EqualWhatCjpegWritesWithTheSameSwitches)
{
    const auto [quality, progressive, grayscale, optimize, chroma, size] = GetParam();
    const QImage picture =
        TestPicture(size.first, size.second, uint32_t(size.second * 7 + quality));
    PictureBitmap source(picture);
    TJPEGImage image;
    // All five options are set on the image itself, because the Compress helper covers only three
    // of them.
    image.Quality = uint8_t(quality);
    image.Progressive = progressive;
    image.OptimizeCoding = optimize;
    image.ChromaSubsampling = chroma;
    image.SetGrayscale(grayscale);
    image.Assign(&source);
    // A grey file has no colour to sample: its luma stays 1 x 1 whatever the setting says.
    const char* sample = grayscale || chroma == cs444 ? "1x1" : chroma == cs422 ? "2x1" : "2x2";
    std::string switches = Switches(quality, progressive, grayscale) + " -sample " + sample;
    if (optimize)
        switches += " -optimize";
    EXPECT_EQ(SavedBytes(image), Cjpeg(switches, picture));
}

// 4 qualities, 8 combinations of the three flags, 3 samplings and 4 sizes give 384 cases, and
// cjpeg runs once for each. A further value in one list multiplies the running time.
INSTANTIATE_TEST_SUITE_P(Table, CompressionSettingsBytes,
                         ::testing::Combine(::testing::Values(1, 50, 90, 100), ::testing::Bool(),
                                            ::testing::Bool(), ::testing::Bool(),
                                            ::testing::Values(cs420, cs422, cs444),
                                            ::testing::Values(std::pair{1, 1}, std::pair{17, 9},
                                                              std::pair{35, 39},
                                                              std::pair{101, 75})));

// The colour table at a quality of its own. Columns: luma quality, chroma quality (0: none given,
// the luma's), progressive, grayscale, chroma subsampling.
using ChromaQualityCase = std::tuple<int, int, bool, bool, TJPEGChromaSubsampling>;
class ChromaQualityBytes : public ::testing::TestWithParam<ChromaQualityCase> {};

TEST_P(ChromaQualityBytes, EqualWhatCjpegWritesForTheTwoQualities)
{
    const auto [quality, chromaQuality, progressive, grayscale, chroma] = GetParam();
    const QImage picture = TestPicture(35, 39, uint32_t(quality * 101 + chromaQuality));
    PictureBitmap source(picture);
    TJPEGImage image;
    image.Quality = uint8_t(quality);
    // Zero is no quality of its own here: it stands for none given, and the colour then follows
    // Quality.
    image.ChromaQuality = uint8_t(chromaQuality);
    image.Progressive = progressive;
    image.ChromaSubsampling = chroma;
    image.SetGrayscale(grayscale);
    image.Assign(&source);
    const char* sample = grayscale || chroma == cs444 ? "1x1" : chroma == cs422 ? "2x1" : "2x2";
    // Not built with Switches, which takes a single quality and clamps it. The qualities in this
    // table already lie within 1 to 100.
    std::string switches = "-quality " + std::to_string(quality);
    // cjpeg takes a list with one quality for each table, so 90,70 means luma at 90 and colour at
    // 70. A single number goes to both tables, which is the meaning of a chroma quality of 0.
    if (chromaQuality != 0)
        switches += "," + std::to_string(chromaQuality);
    switches += std::string(" -baseline -sample ") + sample;
    if (progressive)
        switches += " -progressive";
    if (grayscale)
        switches += " -grayscale";
    EXPECT_EQ(SavedBytes(image), Cjpeg(switches, picture));
}

// The rows put the colour below, above and level with the luma, and leave it out once. The grey
// row must give the plain luma result, since a grey file has no colour table to apply the 30 to.
INSTANTIATE_TEST_SUITE_P(Table, ChromaQualityBytes,
                         ::testing::Values(ChromaQualityCase{90, 70, false, false, cs420},
                                           ChromaQualityCase{90, 70, false, false, cs422},
                                           ChromaQualityCase{90, 70, false, false, cs444},
                                           ChromaQualityCase{50, 95, false, false, cs420},
                                           ChromaQualityCase{75, 1, false, false, cs444},
                                           ChromaQualityCase{1, 100, false, false, cs420},
                                           ChromaQualityCase{100, 10, true, false, cs420},
                                           ChromaQualityCase{85, 60, true, false, cs444},
                                           ChromaQualityCase{80, 80, false, false, cs420},
                                           ChromaQualityCase{80, 0, false, false, cs422},
                                           ChromaQualityCase{70, 30, false, true, cs420},
                                           ChromaQualityCase{20, 5, false, false, cs420}));

TEST(Compression, AChromaQualityChangesOnlyTheColourTable)
{
    // The luma's table and a grey file stay as they are; the colour's own quality moves the bytes.
    const QImage picture = TestPicture(64, 48, 5);
    // Builds a new image for each call, with the luma quality fixed at 85, so two results can
    // differ only through the arguments.
    auto bytes = [&](int chromaQuality, bool grayscale) {
        PictureBitmap source(picture);
        TJPEGImage image;
        image.Quality = 85;
        image.ChromaQuality = uint8_t(chromaQuality);
        image.SetGrayscale(grayscale);
        image.Assign(&source);
        return SavedBytes(image);
    };
    EXPECT_EQ(bytes(85, false), bytes(0, false));
    // A lower quality means coarser steps and fewer bytes, a higher one the reverse. Checking both
    // directions shows that the value is used as a quality and not merely noticed.
    EXPECT_LT(bytes(60, false).size(), bytes(0, false).size());
    EXPECT_GT(bytes(98, false).size(), bytes(0, false).size());
    EXPECT_EQ(bytes(20, true), bytes(0, true));
}

TEST(Compression, TheSettingsDefaultsAreTheCodecsOwnChoices)
{
    // What every image starts from is what it wrote before the settings existed: 4:2:0 and the
    // standard tables, the bytes of plain cjpeg.
    EXPECT_FALSE(JPEGDefaults.OptimizeCoding);
    EXPECT_EQ(JPEGDefaults.ChromaSubsampling, cs420);
    const QImage picture = TestPicture(35, 39, 3);
    TJPEGImage image;
    EXPECT_FALSE(image.OptimizeCoding);
    EXPECT_EQ(image.ChromaSubsampling, cs420);
    // cjpeg gets neither -baseline nor -sample here, so its own defaults are tested. At quality 75
    // the table values are halved and none reaches the 8-bit limit, which is why leaving out
    // -baseline makes no difference.
    EXPECT_EQ(Compress(image, picture, 75, false, false), Cjpeg("-quality 75", picture));
}

TEST(Compression, SettingsChangeTheBytesOnlyWhereTheyMatter)
{
    const QImage picture = TestPicture(64, 48, 11);
    auto bytes = [&](bool progressive, bool grayscale, bool optimize,
                     TJPEGChromaSubsampling chroma) {
        PictureBitmap source(picture);
        TJPEGImage image;
        // Quality is held at 80 throughout, so the comparisons of size below show the effect of
        // the one setting that differs between the two calls.
        image.Quality = 80;
        image.Progressive = progressive;
        image.OptimizeCoding = optimize;
        image.ChromaSubsampling = chroma;
        image.SetGrayscale(grayscale);
        image.Assign(&source);
        return SavedBytes(image);
    };
    // Optimised tables are smaller for a baseline file and no change at all for a progressive
    // one (the codec optimises every progressive file).
    EXPECT_LT(bytes(false, false, true, cs420).size(), bytes(false, false, false, cs420).size());
    EXPECT_EQ(bytes(true, false, true, cs420), bytes(true, false, false, cs420));
    // More colour resolution costs bytes; a grey file has none.
    EXPECT_LT(bytes(false, false, false, cs420).size(), bytes(false, false, false, cs422).size());
    EXPECT_LT(bytes(false, false, false, cs422).size(), bytes(false, false, false, cs444).size());
    EXPECT_EQ(bytes(false, true, false, cs420), bytes(false, true, false, cs444));
}

TEST(Compression, QualityIsClampedByTheCodec)
{
    const QImage picture = TestPicture(24, 16);
    EXPECT_EQ(Compress(picture, 0, false, false), Compress(picture, 1, false, false));
    EXPECT_EQ(Compress(picture, 255, true, false), Compress(picture, 100, true, false));
    // Guards the two equalities above: they would also hold if the quality had no effect at all.
    EXPECT_NE(Compress(picture, 50, false, false), Compress(picture, 51, false, false));
}

// A 24-bit bitmap file with rows stored bottom-up (the usual way) or top-down.
std::vector<uint8_t> Bmp24(const QImage& picture, bool topDown)
{
    const int w = picture.width(), h = picture.height();
    // Rows in a bitmap file are padded to a multiple of four bytes. A width of 35 needs 105 bytes
    // and takes 108.
    const int stride = (3 * w + 3) & ~3;
    // The 54 bytes are the 14-byte file header and the 40-byte info header. For 35 x 39 the pixels
    // take 108 * 39 = 4212 bytes and the file 4266.
    const uint32_t pixelBytes = uint32_t(stride * h), fileSize = 54 + pixelBytes;
    std::vector<uint8_t> f(fileSize, 0);
    // Stores the low byte first, as the format demands, whatever the byte order of the machine.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, fileSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    // A negative height marks rows stored top-down. The conversion to unsigned keeps its two's
    // complement bits, which is how the field is read back.
    put32(22, uint32_t(topDown ? -h : h));
    // The plane count, and after it the bits per pixel, are 16-bit fields. Only their low bytes
    // are written, since the vector starts out as zeros.
    f[26] = 1;
    f[28] = 24;
    put32(34, pixelBytes);
    for (int y = 0; y < h; ++y) {
        // Bottom-up, the picture's row 0 goes to the last row of the file: 38 for a height of 39.
        const int fileRow = topDown ? y : h - 1 - y;
        // Copies rows as they are, so picture must hold blue, green and red bytes in the file's
        // order. The padding behind the 3 * w bytes stays zero.
        std::copy_n(picture.constScanLine(y), 3 * w, f.begin() + 54 + fileRow * stride);
    }
    return f;
}

TEST(Compression, BitmapFilesTopDownAndBottomUpGiveTheSameBytesAsCjpeg)
{
    const QImage picture = TestPicture(35, 39, 7);
    const auto expected = Cjpeg(Switches(75, false, false), picture);
    for (bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        TMemoryStream file;
        Fill(file, Bmp24(picture, topDown));
        TBitmap source;
        source.LoadFromStream(file);
        ASSERT_EQ(source.GetWidth(), 35);
        TJPEGImage image;
        image.Quality = 75;
        image.Assign(&source);
        EXPECT_EQ(SavedBytes(image), expected);
    }
}

TEST(Compression, OtherDepthsAreCompressedFromTheirColoursAndLeftAsTheyWere)
{
    // Columns: the source picture (the oracle gets the same colours as a PPM).
    const QImage sources[] = {PalettePicture(35, 39),
                              TestPicture(20, 13).convertToFormat(QImage::Format_RGB32)};
    for (const QImage& picture : sources) {
        SCOPED_TRACE(picture.format());
        // Taken before the bitmaps of this round exist, so the final count shows only what they
        // added: one palette each for source and image with 8-bit pictures, none with 32-bit ones.
        const int palettes = LivePaletteCount();
        PictureBitmap source(picture);
        const TPixelFormat format = source.PixelFormat();
        TJPEGImage image;
        image.Quality = 80;
        image.Assign(&source);
        EXPECT_EQ(SavedBytes(image), Cjpeg(Switches(80, false, false), picture));
        // The conversion to 24 bits happens on a temporary copy. If it were done in place, saving
        // would change the format of the picture a caller still holds.
        EXPECT_EQ(image.Bitmap()->PixelFormat(), format);
        EXPECT_EQ(source.PixelFormat(), format);
        // Only the two bitmaps' own palettes remain: the temporary copy's went with it.
        EXPECT_EQ(LivePaletteCount(), palettes + (format == TPixelFormat::pf8bit ? 2 : 0));
    }
}

TEST(Compression, ATwentyFourBitBitmapIsNeitherCopiedNorDetached)
{
    PictureBitmap source(TestPicture(64, 300));
    const uchar* pixels = source.Image().constBits();
    TJPEGImage image;
    image.Assign(&source);
    // With source gone, isDetached is true exactly as long as nobody but the image's bitmap holds
    // the pixels. The checks during and after the compression rest on that.
    source.ReleaseImage();  // the image's bitmap is now the pixels' only holder
    ASSERT_TRUE(image.Bitmap()->Image().isDetached());

    ManualClock clock;
    // Every reading moves the clock by 1000 ms, more than the 500 ms wait of the progress hook, so
    // running notifications are not held back by time.
    clock.SetStepPerReading(1000);
    int running = 0;
    bool sharedWhileRunning = true;
    image.OnProgress = [&](TObject*, TProgressStage stage, uint8_t, bool, const TRect&,
                           const std::string&) {
        if (stage != TProgressStage::psRunning)
            return;
        // Counted because the flag below starts as true: without a single running notification it
        // would prove nothing.
        ++running;
        // Shared with the temporary bitmap the rows are read from: no copy was made.
        sharedWhileRunning = sharedWhileRunning && !image.Bitmap()->Image().isDetached();
    };
    const auto bytes = SavedBytes(image);
    EXPECT_GT(running, 0);
    EXPECT_TRUE(sharedWhileRunning);
    // The address is the one the source bitmap had, so the pixels were neither copied on the way
    // in nor detached by compressing them.
    EXPECT_EQ(image.Bitmap()->Image().constBits(), pixels);
    EXPECT_TRUE(image.Bitmap()->Image().isDetached()) << "the temporary bitmap is gone";
    EXPECT_FALSE(bytes.empty());
}

TEST(Compression, NothingToCompressLeavesAnEmptyStreamAndSendsNothing)
{
    TBitmap zeroHigh;
    zeroHigh.SetPixelFormat(TPixelFormat::pf24bit);
    // Five wide but without rows: a bitmap that exists and still has nothing to compress. The
    // other round has no bitmap assigned at all.
    zeroHigh.SetSize(5, 0);
    for (bool withBitmap : {false, true}) {
        TJPEGImage image;
        if (withBitmap)
            image.Assign(&zeroHigh);
        int notifications = 0;
        image.OnProgress = [&](TObject*, TProgressStage, uint8_t, bool, const TRect&,
                               const std::string&) { ++notifications; };
        EXPECT_TRUE(SavedBytes(image).empty());
        // An empty stream, not a null one: the record counts as compressed, which a null Data
        // would not say. The second EnsureCompressed below therefore keeps the same stream.
        ASSERT_NE(image.Shared()->Data, nullptr);
        TMemoryStream* data = image.Shared()->Data.get();
        EXPECT_EQ(data->Size(), 0);
        // The width stays 0 in both rounds, even for the bitmap that is five pixels wide.
        EXPECT_EQ(image.Shared()->Width, 0);
        EXPECT_EQ(notifications, 0);
        image.EnsureCompressed();
        EXPECT_EQ(image.Shared()->Data.get(), data);
    }
}

TEST(Compression, DataOnceMadeIsNeverRemadeAndSharersSeeIt)
{
    PictureBitmap source(TestPicture(30, 20));
    TJPEGImage a, b;
    a.Quality = 60;
    a.Assign(&source);
    // Shares a's record, but the quality of 60 does not come along: the bytes b makes below are
    // those of quality 90.
    b.Assign(&a);
    ASSERT_EQ(a.Shared(), b.Shared());
    const auto first = SavedBytes(b);  // b compresses the record both share, at b's quality
    EXPECT_EQ(first, Compress(TestPicture(30, 20), 90, false, false));
    EXPECT_EQ(SavedBytes(a), first);
    // The new options find data already there and have no effect on it. They would count only for
    // a record that has yet to be compressed.
    a.Quality = 5;
    a.Progressive = true;
    EXPECT_EQ(SavedBytes(a), first);
    EXPECT_EQ(a.Shared(), b.Shared());
}

TEST(Compression, GrayscaleFlagOfTheRecordIsSetButNeverCleared)
{
    PictureBitmap source(TestPicture(8, 8));
    TJPEGImage image;
    image.Assign(&source);
    // The flag is set on the record alone, with the image's own grey setting untouched.
    // Compressing in colour must then leave it as it is.
    image.Shared()->Grayscale = true;
    SavedBytes(image);
    EXPECT_TRUE(image.Shared()->Grayscale);
}

struct Recorder {
    std::vector<ProgressCall> calls;
    // Called after the notification has been stored, so one whose handler raises is still counted
    // and can be inspected as the last entry.
    std::function<void(const ProgressCall&)> onCall;
    void Attach(TJPEGImage& image)
    {
        // The listener keeps a pointer to this recorder, so the recorder must not move or go away
        // while the image can still send notifications.
        image.OnProgress = [this](TObject* sender, TProgressStage stage, uint8_t percent,
                                  bool redraw, const TRect& r, const std::string& msg) {
            calls.push_back({stage, percent, redraw, r, msg, sender});
            if (onCall)
                onCall(calls.back());
        };
    }
    int Count(TProgressStage stage) const
    {
        return int(std::count_if(calls.begin(), calls.end(),
                                 [&](const ProgressCall& c) { return c.stage == stage; }));
    }
};

TEST(Compression, NotificationsFrameTheWorkAndRunningOnesCarryNoRectangle)
{
    ManualClock clock;
    // At 600 ms a reading, the 500 ms wait is over at each reading, so the running notifications
    // do not depend on how fast the machine is.
    clock.SetStepPerReading(600);
    PictureBitmap source(TestPicture(40, 200));
    TJPEGImage image;
    image.Progressive = true;
    image.Assign(&source);
    Recorder recorder;
    recorder.Attach(image);
    SavedBytes(image);
    ASSERT_GE(recorder.calls.size(), 3u);
    EXPECT_EQ(recorder.calls.front().stage, TProgressStage::psStarting);
    EXPECT_EQ(recorder.calls.front().percent, 0);
    EXPECT_EQ(recorder.calls.back().stage, TProgressStage::psEnding);
    EXPECT_EQ(recorder.calls.back().percent, 100);
    EXPECT_EQ(recorder.Count(TProgressStage::psStarting), 1);
    EXPECT_EQ(recorder.Count(TProgressStage::psEnding), 1);
    // No real percent is -1, so the first running notification passes. After that, two running
    // ones in a row must differ, because an unchanged percent is not sent.
    int lastPercent = -1;
    for (const ProgressCall& c : recorder.calls) {
        EXPECT_EQ(c.sender, &image);
        EXPECT_EQ(c.r, TRect{});
        EXPECT_FALSE(c.redrawNow);
        EXPECT_EQ(c.msg, "");
        if (c.stage == TProgressStage::psRunning) {
            EXPECT_NE(c.percent, lastPercent);
            EXPECT_LE(c.percent, 100);
            lastPercent = c.percent;
        }
    }
    EXPECT_GT(recorder.Count(TProgressStage::psRunning), 0);
}

// Columns: the stage whose notification raises EAbort, whether an ending one is still sent.
class CompressionCancel : public ::testing::TestWithParam<std::pair<TProgressStage, bool>> {};

TEST_P(CompressionCancel, LeavesAFreshEmptyRecordAndRaisesNothing)
{
    const auto [stage, endingSent] = GetParam();
    ManualClock clock;
    clock.SetStepPerReading(600);
    PictureBitmap source(TestPicture(40, 300));
    TJPEGImage image, holder;
    image.Assign(&source);
    // Gives the record a second owner. This is what keeps the pointer old valid after image has
    // moved to a fresh record, so the checks on it below can be made.
    holder.Assign(&image);
    TJPEGData* old = image.Shared();
    Recorder recorder;
    recorder.Attach(image);
    // Copies the value into a variable of the lambda. A structured binding could not be captured
    // by name before C++20.
    recorder.onCall = [stage = stage](const ProgressCall& c) {
        if (c.stage == stage)
            throw EAbort();
    };
    TMemoryStream out;
    // EAbort is the quiet way to cancel: it stops the work but does not reach the caller of the
    // save.
    EXPECT_NO_THROW(image.SaveToStream(out));
    EXPECT_EQ(out.Size(), 0) << "a cancelled compression has no bytes to save";
    EXPECT_NE(image.Shared(), old);
    // Null data marks the fresh record as not yet compressed, so a later save can try again. The
    // bitmap checked further down is still there for it.
    EXPECT_EQ(image.Shared()->Data, nullptr);
    EXPECT_EQ(image.Shared()->Width, 0);
    EXPECT_EQ(image.Shared()->RefCount(), 1);
    EXPECT_EQ(holder.Shared(), old) << "the old record stays with the image that shares it";
    // Holds even when the very first notification cancels, so the record receives its stream and
    // width before the listener is told of the start.
    EXPECT_NE(old->Data, nullptr);
    EXPECT_EQ(old->Width, 40);
    EXPECT_NE(image.Bitmap(), nullptr);
    EXPECT_EQ(recorder.Count(TProgressStage::psEnding), endingSent ? 1 : 0);
    if (endingSent) {
        // When the ending notification itself raises, it was the regular one with 100. After a
        // cancel in the middle, the ending one carries 0.
        EXPECT_EQ(recorder.calls.back().percent, stage == TProgressStage::psEnding ? 100 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Stages, CompressionCancel,
                         ::testing::Values(std::pair{TProgressStage::psStarting, false},
                                           std::pair{TProgressStage::psRunning, true},
                                           std::pair{TProgressStage::psEnding, true}));

// Columns: name, how to prepare the image, the check on the exception, whether an ending
// notification (0) is sent.
struct FailureCase {
    const char* name;
    // Gets the recorder too, so that a case can choose its own point of failure through onCall. It
    // runs once, before both attempts.
    std::function<void(TJPEGImage&, Recorder&)> prepare;
    // Called for the first failure and again for the second save, so it must not depend on state
    // that the first call changed.
    std::function<void(const Exception&)> check;
    bool ending;
};

TEST(Compression, FailuresPassOnUnchangedAndLeaveNoCutOffDataToSave)
{
    const std::vector<FailureCase> cases = {
        {"too wide",
         [](TJPEGImage& image, Recorder&) {
             TBitmap wide;
             wide.SetPixelFormat(TPixelFormat::pf24bit);
             // One pixel beyond the largest side the codec accepts. The height of 1 keeps the
             // bitmap small.
             wide.SetSize(JPEG_MAX_DIMENSION + 1, 1);
             image.Assign(&wide);
         },
         [](const Exception& e) {
             auto* j = dynamic_cast<const EJPEG*>(&e);
             ASSERT_NE(j, nullptr) << e.ClassName();
             EXPECT_EQ(j->MessageCode, JERR_IMAGE_TOO_BIG);
         },
         true},
        {"listener raises something else",
         [](TJPEGImage& image, Recorder& recorder) {
             PictureBitmap source(TestPicture(40, 300));
             image.Assign(&source);
             recorder.onCall = [](const ProgressCall& c) {
                 // Lets the earlier notifications through, so the exception arrives when part of
                 // the picture has already been compressed.
                 if (c.stage == TProgressStage::psRunning && c.percent > 50)
                     throw EConvertError("listener failed");
             };
         },
         [](const Exception& e) {
             EXPECT_STREQ(e.ClassName(), "EConvertError");
             EXPECT_EQ(e.Message(), "listener failed");
         },
         true},
        {"memory stream cannot grow",
         [](TJPEGImage& image, Recorder&) {
             PictureBitmap source(TestPicture(300, 300));
             image.Assign(&source);
             // Set only after the bitmap is in place and left in force for both attempts. The loop
             // restores the large limit at the end of each case.
             TMemoryStream::SetMaxCapacityForTesting(3 * 4096);
         },
         [](const Exception& e) {
             EXPECT_STREQ(e.ClassName(), "EStreamError");
             EXPECT_EQ(e.Message(), "Out of memory while expanding memory stream");
         },
         true},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        clock.SetStepPerReading(600);
        TJPEGImage image;
        Recorder recorder;
        recorder.Attach(image);
        c.prepare(image, recorder);
        const int width = image.Bitmap()->GetWidth();
        try {
            image.EnsureCompressed();
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            c.check(e);
        }
        // The half-made data is dropped but the record keeps the bitmap's width, unlike after a
        // cancel, where a fresh record has width 0.
        EXPECT_EQ(image.Shared()->Data, nullptr);
        EXPECT_EQ(image.Shared()->Width, width);
        // Counted before the second save, which attempts the compression again and would add
        // notifications of its own.
        EXPECT_EQ(recorder.Count(TProgressStage::psEnding), c.ending ? 1 : 0);
        if (c.ending) {
            EXPECT_EQ(recorder.calls.back().percent, 0);
        }
        // A later save compresses again and meets the same failure: it never writes a cut-off
        // file as if all were well.
        TMemoryStream out;
        try {
            image.SaveToStream(out);
            ADD_FAILURE() << "the second save raised nothing";
        } catch (const Exception& e) {
            c.check(e);
        }
        // The failure comes before anything reaches the caller's stream, so a file being saved
        // would get no partial content.
        EXPECT_EQ(out.Size(), 0);
        TMemoryStream::SetMaxCapacityForTesting(int64_t(1) << 40);
    }
}

}  // namespace
