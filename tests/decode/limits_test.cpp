// The memory budget of one picture: hostile headers and files that declare giants are refused
// from their headers, quickly and without taking memory, and the limit follows the machine.
#include "jpeg/decompress.h"
#include "tests/decode/decode_support.h"
#include "tests/support/pictures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace decodetest;
namespace fs = std::filesystem;

namespace {

// cjpeg's own headers and tables for a small picture, declaring width x height instead, cut off
// right after the start of the first scan: a file of a few hundred bytes.
Bytes HeaderOnlyJpeg(bool progressive, unsigned width, unsigned height)
{
    Bytes jpeg = testsupport::SampleJpeg(16, 16, progressive ? "-progressive" : "");
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = uint8_t(height >> 8);
            jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8);
            jpeg[i + 8] = uint8_t(width);
        } else if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
            jpeg.resize(i + 2 + size_t(jpeg[i + 2] << 8 | jpeg[i + 3]));
            break;
        }
    }
    return jpeg;
}

// A run-length bitmap of width x height whose data ends the picture at once: 60 bytes.
Bytes RunLengthBmpHeader(uint32_t width, uint32_t height)
{
    Bytes b(60, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, 60);
    put32(10, 58);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    b[26] = 1;     // planes
    b[28] = 8;     // bits per pixel
    put32(30, 1);  // RLE8
    put32(46, 1);  // one palette entry
    b[59] = 1;     // 00 01: end of the picture
    return b;
}

struct Opening {
    char message[200] = {};
    int64_t cpuMicroseconds = 0;
    int64_t peakGrowthKb = 0;
};

int64_t CpuMicroseconds(const rusage& u)
{
    return (int64_t(u.ru_utime.tv_sec) + u.ru_stime.tv_sec) * 1000000 + u.ru_utime.tv_usec +
           u.ru_stime.tv_usec;
}

// Opens the file as the window does (a bitmap by its extension, anything else as JPEG data decoded
// into a bitmap) in a child process, whose peak memory is its own to measure.
Opening OpenInAChild(const fs::path& file)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        Opening result;
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        std::string message = "opened";
        try {
            if (file.extension() == ".bmp") {
                TPicture picture;
                picture.LoadFromFile(file.string());
            } else {
                TJPEGImage jpeg;
                jpeg.LoadFromFile(file.string());
                TBitmap bitmap;
                bitmap.Assign(&jpeg);
            }
        } catch (const Exception& e) {
            message = e.Message();
        }
        ::getrusage(RUSAGE_SELF, &after);
        message.copy(result.message, sizeof result.message - 1);
        result.cpuMicroseconds = CpuMicroseconds(after) - CpuMicroseconds(before);
        result.peakGrowthKb = after.ru_maxrss - before.ru_maxrss;
        (void)!::write(channel[1], &result, sizeof result);
        ::_exit(0);
    }
    ::close(channel[1]);
    Opening result;
    if (::read(channel[0], &result, sizeof result) != sizeof result)
        std::snprintf(result.message, sizeof result.message, "the child died");
    ::close(channel[0]);
    ::waitpid(child, nullptr, 0);
    return result;
}

const std::string TooBig = "JPEG error #" + std::to_string(JERR_IMAGE_TOO_BIG);

TEST(PictureBudget, HeaderOnlyGiantsAreRefusedQuicklyAndWithoutTakingMemory)
{
    if (!HaveCodecTools())
        GTEST_SKIP() << "cjpeg/djpeg/jpegtran are not installed";
    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir / "giant.jpg", HeaderOnlyJpeg(false, 16383, 16383));
    testsupport::WriteFileBytes(dir / "giant-progressive.jpg", HeaderOnlyJpeg(true, 16383, 16383));
    testsupport::WriteFileBytes(dir / "giant.bmp", RunLengthBmpHeader(16383, 16383));
    testsupport::WriteFileBytes(dir / "zeros.jpg", {0xFF, 0xD8});
    ASSERT_EQ(::truncate((dir / "zeros.jpg").c_str(), 0x7FFFFFFF), 0);  // 2 GiB of zeros, sparse

    // {file, message}
    const std::pair<const char*, std::string> cases[] = {
        {"giant.jpg", TooBig},
        {"giant-progressive.jpg", TooBig},
        {"giant.bmp", "Bitmap image is not valid"},
        {"zeros.jpg", TooBig},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        const Opening opening = OpenInAChild(dir / name);
        EXPECT_EQ(opening.message, message);
        // Processor time of the child, not time on the clock, so that a busy machine doesn't fail
        // the test; before these bounds such a file took 12 to 13 s and 2 to 3.7 GB.
        EXPECT_LT(opening.cpuMicroseconds, 100'000);
        EXPECT_LT(opening.peakGrowthKb, 64 * 1024);
    }
}

// A picture refused for its size says so in the program's words, with its size and the bound it
// passes, never the codec's text for that code, whose dimension only the codec fills in
// ("Maximum supported image dimension is 0 pixels").
TEST(PictureBudget, ARefusedHeaderNamesItsSizeAndTheBoundItPasses)
{
    // {width, height, what the codec's text must say}
    const struct {
        uint16_t width, height;
        const char* says;
    } cases[] = {
        {16383, 16383, "16383 x 16383 pixels, more than the"},
        {16383, 16383, "pixels that the program opens with this machine's memory"},
        {20000, 20000, "pixels that the program decodes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        TJPEGImage jpeg;
        const Bytes bytes = HeaderOnlyJpeg(false, c.width, c.height);
        TMemoryStream stream;
        stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        stream.SetPosition(0);
        jpeg.LoadFromStream(stream);
        TBitmap bitmap;
        try {
            bitmap.Assign(&jpeg);
            ADD_FAILURE() << "the picture opened";
        } catch (const EJPEG& e) {
            EXPECT_EQ(e.MessageCode, JERR_IMAGE_TOO_BIG);
            EXPECT_NE(e.CodecText.find(c.says), std::string::npos) << e.CodecText;
            EXPECT_EQ(e.CodecText.find(" 0 pixels"), std::string::npos) << e.CodecText;
        }
    }
}

TEST(PictureBudget, FollowsTheMachinesMemoryUpToItsCeiling)
{
    constexpr int64_t GiB = int64_t(1) << 30;
    // {physical memory, pixel limit}: half the memory at 16 bytes a pixel, at most 3 GiB of it.
    const std::pair<int64_t, int64_t> cases[] = {
        {0, 0},
        {1 * GiB, 32 << 20},
        {4 * GiB, 128 << 20},
        {6 * GiB, 192 << 20},
        {8 * GiB, 192 << 20},
        {1024 * GiB, 192 << 20},
    };
    for (const auto& [memory, pixels] : cases)
        EXPECT_EQ(PicturePixelLimit(memory), pixels) << memory;
    EXPECT_LT(MaxPicturePixels(), int64_t(16383) * 16383)
        << "the giants are refused on any machine";
}

}  // namespace
