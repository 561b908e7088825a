// Other formats through Qt's readers: each read as its pixels, 16 bits reduced with rounding,
// alpha flattened on white, recognised by content, and damaged files refused in words.
#include "platform/exceptions.h"
#include "platform/imagereader.h"
#include "tests/support/pictures.h"

#include <QBuffer>
#include <QImageWriter>
#include <gtest/gtest.h>

#include <tuple>

namespace {

using testsupport::TestPicture;

// Encodes in memory through Qt's writer. A negative quality leaves the writer's own default in
// place. A failed write is reported but does not stop the caller, which then goes on with whatever
// bytes were written.
QByteArray Encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0)
        writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image)) << format << ": " << writer.errorString().toStdString();
    return bytes;
}

// Takes the bytes by value because QBuffer needs a modifiable array that outlives it. Recognition
// and reading share one buffer with no seek between them, so reading starts wherever recognition
// left the position.
TOtherPicture Read(QByteArray bytes, TOtherFormat* recognised = nullptr)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const TOtherFormat format = RecognisedOtherFormat(buffer);
    // Stored before the picture is read, so the caller learns the format even when reading throws.
    if (recognised)
        *recognised = format;
    return ReadOtherPicture(buffer, format);
}

// Columns: Qt's writer's format name, the format recognised from the bytes, writer quality
// (WebP at 100 is lossless).
using FormatCase = std::tuple<const char*, TOtherFormat, int>;
class OtherFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(OtherFormats, AreReadAsTheirPixels)
{
    const auto [writerFormat, expected, quality] = GetParam();
    // WebP and TIFF come from optional Qt plugins. Without them the case is skipped, not failed.
    if (!QImageWriter::supportedImageFormats().contains(writerFormat))
        GTEST_SKIP() << writerFormat
                     << " is not supported here: qt6-image-formats-plugins is missing";
    // RGB888 has neither alpha nor 16-bit channels, so both flags below must stay false.
    const QImage picture = TestPicture(101, 75, 5).convertToFormat(QImage::Format_RGB888);
    TOtherFormat recognised = TOtherFormat::None;
    const TOtherPicture read = Read(Encoded(picture, writerFormat, quality), &recognised);
    EXPECT_EQ(recognised, expected);
    EXPECT_FALSE(read.AlphaFlattened);
    EXPECT_FALSE(read.ReducedFrom16Bits);
    ASSERT_EQ(read.Picture.format(), QImage::Format_BGR888);
    // QImage's comparison also compares formats, so the BGR888 result is converted back first.
    EXPECT_EQ(read.Picture.convertToFormat(QImage::Format_RGB888), picture);
}

INSTANTIATE_TEST_SUITE_P(Formats, OtherFormats,
                         ::testing::Values(FormatCase{"png", TOtherFormat::Png, -1},
                                           FormatCase{"tiff", TOtherFormat::Tiff, -1},
                                           FormatCase{"webp", TOtherFormat::Webp, 100}));

TEST(OtherFormats, SixteenBitsAreReducedWithRoundingNotCutOff)
{
    // Values whose eighth bit after division by 257 rounds up: cutting off would give one less.
    QImage deep(3, 2, QImage::Format_RGBX64);
    // The last two values lie on either side of a half: 1928 / 257 = 7.502 becomes 8, while 1927 /
    // 257 = 7.498 stays 7.
    const uint16_t values[] = {0, 65535, 25900, 32896 + 200, 257 * 7 + 129, 257 * 7 + 128};
    // Green and blue take the list shifted by one and two places, so every value passes through
    // each channel.
    for (int i = 0; i < 6; ++i)
        deep.setPixelColor(i % 3, i / 3,
                           QColor::fromRgba64(values[i], values[(i + 1) % 6], values[(i + 2) % 6]));
    const QByteArray png = Encoded(deep, "png");
    // Offset 24 is 8 bytes of signature, 4 of chunk length, 4 of chunk type and 4 each of width
    // and height. With an 8-bit file the checks below would prove nothing about reduction, so the
    // test stops here.
    ASSERT_EQ(uint8_t(png[24]), 16) << "Qt wrote no 16-bit PNG";  // IHDR's bit depth
    const TOtherPicture read = Read(png);
    EXPECT_TRUE(read.ReducedFrom16Bits);
    EXPECT_FALSE(read.AlphaFlattened);
    for (int i = 0; i < 6; ++i) {
        const QColor c = read.Picture.pixelColor(i % 3, i / 3);
        // Adding 32767, just under half the divisor, turns the truncating division into rounding
        // to the nearest: 25900 gives 6637267 / 65535 = 101. The largest product still fits in 32
        // bits.
        auto rounded = [](uint16_t v) { return int((uint32_t(v) * 255 + 32767) / 65535); };
        EXPECT_EQ(c.red(), rounded(values[i])) << i;
        EXPECT_EQ(c.green(), rounded(values[(i + 1) % 6])) << i;
        EXPECT_EQ(c.blue(), rounded(values[(i + 2) % 6])) << i;
    }
    EXPECT_EQ(read.Picture.pixelColor(1, 0).green(), 101);  // 25900 / 257 = 100.78
}

TEST(OtherFormats, AlphaIsFlattenedOnWhiteAndSaidSo)
{
    // Columns of the row: opaque red, transparent anything, half-transparent black, a quarter blue.
    QImage picture(4, 1, QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgba(255, 0, 0, 255));
    // The colour under zero alpha is deliberately not black or white: if any of it came through,
    // the result would not be pure white.
    picture.setPixel(1, 0, qRgba(12, 34, 56, 0));
    picture.setPixel(2, 0, qRgba(0, 0, 0, 128));
    picture.setPixel(3, 0, qRgba(0, 0, 255, 64));
    const TOtherPicture read = Read(Encoded(picture, "png"));
    EXPECT_TRUE(read.AlphaFlattened);
    EXPECT_EQ(read.Picture.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(read.Picture.pixel(1, 0), qRgb(255, 255, 255));
    EXPECT_EQ(read.Picture.pixel(2, 0), qRgb(127, 127, 127));  // 255 * 127 / 255
    EXPECT_EQ(read.Picture.pixel(3, 0), qRgb(191, 191, 255));  // 255 * 191 / 255
}

TEST(OtherFormats, OtherBytesAreNotRecognised)
{
    for (const char* format : {"jpeg", "bmp"}) {
        QByteArray bytes = Encoded(TestPicture(8, 8), format);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        EXPECT_EQ(RecognisedOtherFormat(buffer), TOtherFormat::None) << format;
        // Recognition must leave the position at the start, so that whoever reads next sees the
        // first byte.
        EXPECT_EQ(buffer.pos(), 0);
    }
}

// Columns: what is wrong with a PNG file.
class DamagedOtherFiles : public ::testing::TestWithParam<std::string> {};

// The parameter selects the damage by its text, so the strings in the instantiation must match
// these branches exactly. A string matching neither leaves the file intact, and the test then
// fails because it is read.
TEST_P(DamagedOtherFiles, AreRefusedInWords)
{
    QByteArray png = Encoded(TestPicture(64, 64, 2), "png");
    if (GetParam() == "cut in its pixels") {
        // The signature at the front survives the cut, so the file is still recognised as PNG and
        // the refusal comes from reading it.
        png.truncate(png.size() / 2);
    } else if (GetParam() == "a header of 60000 x 60000 pixels") {
        // IHDR's width and height, then its checksum made good so that only the size is wrong.
        for (int at : {16, 20}) {
            // PNG numbers are big-endian: 00 00 EA 60 is 60000.
            png[at] = 0;
            png[at + 1] = 0;
            png[at + 2] = char(0xEA);
            png[at + 3] = char(0x60);
        }
        const uint32_t crc = [&] {
            uint32_t c = 0xFFFFFFFFu;
            // The checksum covers the chunk's type and its 13 data bytes, offsets 12 to 28, but
            // not its length. It is stored at 29 to 32, highest byte first.
            for (int i = 12; i < 29; ++i) {
                c ^= uint8_t(png[i]);
                // The subtraction gives all ones when the low bit is set and 0 otherwise, so the
                // polynomial is applied without a branch.
                for (int k = 0; k < 8; ++k)
                    c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
            }
            return ~c;
        }();
        for (int i = 0; i < 4; ++i)
            png[29 + i] = char(crc >> (24 - 8 * i));
    }
    try {
        Read(png);
        ADD_FAILURE() << "read";
    } catch (const EInvalidGraphic& e) {
        // Searching backwards from position 0 can only match at the very start, so this checks the
        // prefix and leaves the reader's own wording after it open.
        EXPECT_EQ(std::string(e.what()).rfind("PNG image is not valid: ", 0), 0u) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedOtherFiles,
                         ::testing::Values("cut in its pixels",
                                           "a header of 60000 x 60000 pixels"));

}  // namespace
