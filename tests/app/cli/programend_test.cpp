// How the program ends when things around it go wrong or merely end, run as the program itself:
// a batch on every thread ends with status 0 and nothing on stderr however often it runs (no
// thread left beside the static destructors; in the sanitized build, no report either), and
// pictures too large for the process's memory limit end in one "Out of memory" line and
// status 1, never in a wait for a thread that could not start.
#include "tests/support/pictures.h"
#include "tests/support/testdata.h"

#include <QByteArray>
#include <QtEndian>
#include <gtest/gtest.h>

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
