// How the program ends when things around it go wrong or merely end, run as the program itself:
// a batch on every thread ends with status 0 and nothing on stderr however often it runs (no
// thread left beside the static destructors; in the sanitized build, no report either), and
// pictures too large for the process's memory limit end in one "Out of memory" line and
// status 1, never in a wait for a thread that could not start; and pictures over a service's
// limits are refused from their headers.
#include "tests/support/pictures.h"
#include "tests/support/testdata.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QtEndian>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Runs the program in the folder with the arguments after the shell's prelude (a ulimit), with
// no display and every thread; stdout and stderr are kept in out.txt and err.txt.
int RunProgram(const fs::path& folder, const std::string& prelude, const std::string& arguments)
{
    return RunCommand("cd '" + folder.string() + "' && " + prelude +
                      "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u PELORANT_THREADS '" +
                      PELORANT_PROGRAM "' " + arguments + " > out.txt 2> err.txt");
}

TEST(ProgramEnd, ABatchOnEveryThreadEndsWithStatusZeroAndNothingOnStderrEveryRun)
{
    REQUIRE_CODEC_TOOLS();
    TempDir dir;
    // Pictures of a few sizes, so that files end at different moments and the last ones end
    // while others' threads and workers are still going.
    std::string files;
    constexpr int Pictures = 6;
    for (int i = 0; i < Pictures; ++i) {
        const std::string name = "photo" + std::to_string(i) + ".jpg";
        WriteFileBytes(dir / name, Cjpeg("-quality 92",
                                         TestPicture(320 + 64 * i, 240 + 32 * i, uint32_t(i + 1))));
        files += " " + name;
    }
    // The abort came in some runs only: the batch runs again and again.
    for (int round = 0; round < 12; ++round) {
        fs::remove_all(dir / "out");
        const int status =
            RunProgram(dir.Path(), "", "--compress --target 1.0 --output-dir out/" + files);
        const std::string err = ReadText(dir / "err.txt");
        EXPECT_EQ(status, 0) << "round " << round << ": " << err;
        EXPECT_EQ(err, "") << "round " << round;
        size_t written = 0;
        for (const auto& entry : fs::directory_iterator(dir / "out"))
            written += entry.is_regular_file();
        EXPECT_EQ(written, size_t(Pictures)) << "round " << round;
        if (HasFailure())
            break;
    }
}

// A 14000 x 14000 black WebP of a few bytes: lossless, every one of its prefix codes a single
// symbol, so that each pixel takes no bits at all.
QByteArray HugeWebp(int width, int height)
{
    QByteArray bits;
    uint64_t acc = 0;
    int used = 0;
    const auto put = [&](uint32_t value, int count) {
        acc |= uint64_t(value) << used;
        used += count;
        while (used >= 8) {
            bits.append(char(acc & 0xFF));
            acc >>= 8;
            used -= 8;
        }
    };
    put(0x2F, 8);  // the lossless signature
    put(uint32_t(width - 1), 14);
    put(uint32_t(height - 1), 14);
    put(0, 1);  // no alpha
    put(0, 3);  // version 0
    put(0, 1);  // no transform
    put(0, 1);  // no colour cache
    put(0, 1);  // no meta prefix codes
    // Green, red, blue: a simple code of one 1-bit symbol, 0; alpha: one 8-bit symbol, 255;
    // distance: one 1-bit symbol, 0.
    for (int code = 0; code < 3; ++code)
        put(0b0001, 4);
    put(0b101, 3);
    put(0xFF, 8);
    put(0b0001, 4);
    put(0, 8);
    if (bits.size() % 2)
        bits.append('\0');
    QByteArray file = "RIFF";
    const auto le32 = [&](uint32_t v) {
        char b[4];
        qToLittleEndian(v, b);
        file.append(b, 4);
    };
    le32(uint32_t(4 + 8 + bits.size()));
    file += "WEBPVP8L";
    le32(uint32_t(bits.size()));
    file += bits;
    return file;
}

// A black grey-scale PNG of width x height, compressed by zlib (Qt's qCompress).
QByteArray HugePng(int width, int height)
{
    const QByteArray rows(qsizetype(width + 1) * height, '\0');  // filter 0 and black pixels
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    const auto chunk = [&](const char* type, const QByteArray& data) {
        char b[4];
        qToBigEndian(uint32_t(data.size()), b);
        png.append(b, 4);
        const QByteArray body = QByteArray(type, 4) + data;
        png += body;
        uint32_t c = 0xFFFFFFFFu;
        for (const char ch : body) {
            c ^= uint8_t(ch);
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
        qToBigEndian(~c, b);
        png.append(b, 4);
    };
    QByteArray header(13, '\0');
    qToBigEndian(uint32_t(width), header.data());
    qToBigEndian(uint32_t(height), header.data() + 4);
    header[8] = 8;  // bits a sample; colour type 0 (grey), no interlace
    chunk("IHDR", header);
    chunk("IDAT", qCompress(rows, 9).mid(4));  // qCompress puts the length before zlib's stream
    chunk("IEND", QByteArray());
    return png;
}

// Columns: the file, the command.
using LimitCase = std::tuple<std::string, std::string>;
class UnderAMemoryLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(UnderAMemoryLimit, AHugePictureEndsInOneOutOfMemoryLineAndStatusOne)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit under an address-space limit";
#else
    const auto [file, command] = GetParam();
    TempDir dir;
    const QByteArray bytes = file == "huge.webp" ? HugeWebp(14000, 14000) : HugePng(14000, 14000);
    WriteFileBytes(dir / file, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    // 2 GB of address space: enough for the program, not for the picture's copies. The command
    // comes back by itself (a hang would be a wait that never ends).
    const int status = RunProgram(dir.Path(), "ulimit -v 2000000 && ", command + " " + file);
    const std::string err = ReadText(dir / "err.txt");
    EXPECT_EQ(status, 1) << err;
    EXPECT_EQ(err, "pelorant: " + file + ": Out of memory\n");
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnderAMemoryLimit,
    ::testing::Combine(::testing::Values("huge.webp", "huge.png"),
                       ::testing::Values("--analyse", "--compress --quality 80 -o out.jpg")));

}  // namespace

namespace {

// A grey TIFF of width x height whose one strip holds 16 bytes: its header says the size, its
// data could not fill the picture.
QByteArray HeaderOnlyTiff(uint32_t width, uint32_t height)
{
    QByteArray tiff("II*\0", 4);
    const auto le16 = [&](uint16_t v) {
        char b[2];
        qToLittleEndian(v, b);
        tiff.append(b, 2);
    };
    const auto le32 = [&](uint32_t v) {
        char b[4];
        qToLittleEndian(v, b);
        tiff.append(b, 4);
    };
    le32(8);
    // {tag, type (3 short, 4 long), value}, in the tags' order
    const struct {
        uint16_t tag, type;
        uint32_t value;
    } entries[] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},      {259, 3, 1}, {262, 3, 1},
                   {273, 4, 0},     {277, 3, 1},      {278, 4, height}, {279, 4, 16}};
    const uint32_t dataAt = 8 + 2 + uint32_t(std::size(entries)) * 12 + 4;
    le16(uint16_t(std::size(entries)));
    for (const auto& e : entries) {
        le16(e.tag);
        le16(e.type);
        le32(1);
        const uint32_t value = e.tag == 273 ? dataAt : e.value;
        if (e.type == 3) {
            le16(uint16_t(value));
            le16(0);
        } else {
            le32(value);
        }
    }
    le32(0);  // no next directory
    tiff.append(QByteArray(16, '\0'));
    return tiff;
}

// A JPEG's header declaring width x height, cut off after the start of its scan.
QByteArray HeaderOnlyJpeg(uint16_t width, uint16_t height)
{
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImage(16, 16, QImage::Format_RGB32).save(&buffer, "JPEG");
    }
    for (qsizetype i = 2; i + 9 < jpeg.size(); ++i) {
        if (uint8_t(jpeg[i]) == 0xFF && uint8_t(jpeg[i + 1]) == 0xC0) {
            qToBigEndian(height, jpeg.data() + i + 5);
            qToBigEndian(width, jpeg.data() + i + 7);
        } else if (uint8_t(jpeg[i]) == 0xFF && uint8_t(jpeg[i + 1]) == 0xDA) {
            jpeg.truncate(i + 2 + (uint8_t(jpeg[i + 2]) << 8 | uint8_t(jpeg[i + 3])));
            break;
        }
    }
    return jpeg;
}

// A 24-bit bitmap's header declaring width x height, with none of its pixels.
QByteArray HeaderOnlyBmp(uint32_t width, uint32_t height)
{
    QByteArray bmp(54, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    qToLittleEndian(uint32_t(54), bmp.data() + 2);
    qToLittleEndian(uint32_t(54), bmp.data() + 10);
    qToLittleEndian(uint32_t(40), bmp.data() + 14);
    qToLittleEndian(width, bmp.data() + 18);
    qToLittleEndian(height, bmp.data() + 22);
    qToLittleEndian(uint16_t(1), bmp.data() + 26);   // planes
    qToLittleEndian(uint16_t(24), bmp.data() + 28);  // bits a pixel
    return bmp.append(QByteArray(16, '\0'));
}

// {file, its bytes, how the refusal starts}
struct HeaderCase {
    const char* file;
    QByteArray (*bytes)();
    const char* refusal;
};

const HeaderCase Headers[] = {
    {"huge.webp", [] { return HugeWebp(14000, 14000); }, "WebP image is not valid: "},
    {"huge.png", [] { return HugePng(14000, 14000); }, "PNG image is not valid: "},
    {"huge.tif", [] { return HeaderOnlyTiff(14000, 14000); }, "TIFF image is not valid: "},
    {"huge.jpg", [] { return HeaderOnlyJpeg(14000, 14000); }, "JPEG error #41: The picture has "},
    {"huge.bmp", [] { return HeaderOnlyBmp(14000, 14000); }, "Bitmap image is not valid: "},
};

// {how the limit is set, what the refusal says after the size}
const std::pair<const char*, const char*> Settings[] = {
    {"--max-pixels 1000000", "more than the 1000000 that --max-pixels allows"},
    {"--max-memory 16M",
     "more than the 1048576 that --max-memory 16777216 allows (16 bytes a pixel)"},
    {"env:PELORANT_MAX_PIXELS=999999", "more than the 999999 that PELORANT_MAX_PIXELS allows"},
    {"env:PELORANT_MAX_MEMORY=16M",
     "more than the 1048576 that PELORANT_MAX_MEMORY 16777216 allows (16 bytes a pixel)"},
};

// A service's limit refuses a picture from its header, before a byte of it is decoded: each file
// declares 14000 x 14000 pixels (the machine's limit lets them through) over a few bytes, and
// runs under an address-space limit that decoding them would pass. Had a decoder started, the
// run would end in "Out of memory" or in the file's damage; instead each ends in the limit's
// one line, with the size and the limit, and status 1.
TEST(ServiceLimits, APictureOverThemIsRefusedFromItsHeaderWithTheFigure)
{
#if defined(__SANITIZE_ADDRESS__)
    const std::string memoryLimit;  // AddressSanitizer's shadow memory needs the address space
#else
    const std::string memoryLimit = "ulimit -v 2000000 && ";
#endif
    TempDir dir;
    for (const HeaderCase& file : Headers) {
        const QByteArray bytes = file.bytes();
        WriteFileBytes(dir / file.file, std::vector<uint8_t>(bytes.begin(), bytes.end()));
        for (const auto& [setting, says] : Settings) {
            const std::string set = setting;
            const bool variable = set.rfind("env:", 0) == 0;
            const std::string prelude =
                memoryLimit + (variable ? "export " + set.substr(4) + " && " : "");
            const std::string option = variable ? "" : set + " ";
            for (const std::string command :
                 {"--analyse ", "--compress --quality 80 -o out.jpg "}) {
                SCOPED_TRACE(std::string(file.file) + ", " + setting + ", " + command);
                const int status = RunProgram(dir.Path(), prelude, command + option + file.file);
                EXPECT_EQ(status, 1);
                EXPECT_EQ(ReadText(dir / "err.txt"), "pelorant: " + std::string(file.file) + ": " +
                                                         file.refusal + "14000 x 14000 pixels, " +
                                                         says + "\n");
                EXPECT_FALSE(fs::exists(dir / "out.jpg"));
            }
        }
    }
}

// A limit variable whose value is no limit stops the program as a wrong command line does: a
// limit dropped would let through what it was set to stop.
TEST(ServiceLimits, AVariableThatIsNoLimitStopsTheProgramWithStatusTwo)
{
    TempDir dir;
    WriteFileBytes(dir / "a.jpg", {0xFF, 0xD8, 0xFF, 0xD9});
    // {variable and value, the line}
    const std::pair<const char*, const char*> cases[] = {
        {"PELORANT_MAX_PIXELS=0",
         "PELORANT_MAX_PIXELS must be a whole number of pixels from 1 to 268435456, not \"0\""},
        {"PELORANT_MAX_MEMORY=lots",
         "PELORANT_MAX_MEMORY must be a number of bytes from 1M to 1024T (K, M, G, T: 1024 "
         "each), not \"lots\""},
    };
    for (const auto& [variable, line] : cases)
        for (const std::string command :
             {"--analyse a.jpg", "--compress -o out.jpg a.jpg", "a.jpg"}) {
            SCOPED_TRACE(std::string(variable) + " " + command);
            EXPECT_EQ(RunProgram(dir.Path(), std::string("export ") + variable + " && ", command),
                      2);
            EXPECT_EQ(ReadText(dir / "err.txt"), std::string("pelorant: ") + line + "\n");
        }
}

}  // namespace

namespace {

// A picture of the format in Qt's encoding, damaged as the case says.
QByteArray Damaged(const char* format, const char* damage)
{
    QImage picture(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 4, y * 5, (x * y) & 0xFF));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    if (std::string(damage) == "cut") {
        bytes.truncate(bytes.size() * 2 / 3);
    } else {
        // The compressed data scrambled after its first bytes, the chunks' checksums made good:
        // the PNG's zlib stream fails inside libpng.
        const qsizetype idat = bytes.indexOf("IDAT");
        const uint32_t length = qFromBigEndian<uint32_t>(bytes.constData() + idat - 4);
        for (qsizetype i = idat + 4 + 2; i < idat + 4 + qsizetype(length); ++i)
            bytes[i] = char(uint8_t(bytes[i]) ^ 0x5A);
        uint32_t c = 0xFFFFFFFFu;
        for (qsizetype i = idat; i < idat + 4 + qsizetype(length); ++i) {
            c ^= uint8_t(bytes[i]);
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
        qToBigEndian(~c, bytes.data() + idat + 4 + length);
    }
    return bytes;
}

// A damaged PNG, TIFF or WebP ends in the program's one line, the libraries' own words (libpng's
// error, libtiff's, Qt's) inside it where they say what is wrong, and nothing else on stderr.
TEST(OneLine, ADamagedPictureEndsInOneLineWhateverItsLibraryPrints)
{
    // {file, format, damage, how the line starts}
    const struct {
        const char* file;
        const char* format;
        const char* damage;
        const char* starts;
    } cases[] = {
        {"scrambled.png", "png", "scrambled", "PNG image is not valid: "},
        {"cut.png", "png", "cut", "PNG image is not valid: "},
        {"cut.tif", "tiff", "cut", "TIFF image is not valid: "},
        {"cut.webp", "webp", "cut", "WebP image is not valid: "},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const QByteArray bytes = Damaged(c.format, c.damage);
        if (bytes.isEmpty())
            continue;  // no writer for the format here
        WriteFileBytes(dir / c.file, std::vector<uint8_t>(bytes.begin(), bytes.end()));
        for (const std::string command : {"--analyse ", "--compress --quality 80 -o out.jpg "}) {
            SCOPED_TRACE(std::string(c.file) + ", " + command);
            EXPECT_EQ(RunProgram(dir.Path(), "", command + c.file), 1);
            const std::string err = ReadText(dir / "err.txt");
            EXPECT_EQ(err.rfind("pelorant: " + std::string(c.file) + ": " + c.starts, 0), 0u)
                << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
    }
}

}  // namespace
