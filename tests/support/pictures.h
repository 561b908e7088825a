// Fixtures the picture tests make for themselves: pictures built in code, bitmaps holding them,
// the codec's own command-line tools as the oracle (cjpeg makes files, djpeg and jpegtran read
// them), and a tick counter the test moves by hand.
#pragma once

#include "platform/graphics.h"

#include <QColor>
#include <QImage>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// A 24-bit (blue, green, red) picture with gradients and some noise, the same for the same seed.
QImage TestPicture(int width, int height, uint32_t seed = 1);
// An 8-bit picture with a 256-colour table.
QImage PalettePicture(int width, int height);
// How far apart two colours are: the sum of their channels' differences (0 to 765).
int ColourDistance(const QColor& a, const QColor& b);
// The picture as a binary PPM file (what cjpeg reads), in memory or written to a file.
Bytes PpmOf(const QImage& picture);
void WritePpm(const std::filesystem::path& path, const QImage& picture);

// A bitmap holding a picture, its pixels shared with it.
class PictureBitmap : public TBitmap {
public:
    explicit PictureBitmap(const QImage& picture) { SetImage(picture); }
};

// True when cjpeg, djpeg and jpegtran are on PATH; tests that need them skip otherwise.
bool HaveCodecTools();
#define REQUIRE_CODEC_TOOLS()                                                                      \
    do {                                                                                           \
        if (!::testsupport::HaveCodecTools())                                                      \
            GTEST_SKIP() << "cjpeg/djpeg/jpegtran are not installed";                              \
    } while (0)

// Runs `tool args -outfile out in` on the input bytes in a fresh folder; false when the tool
// writes nothing (it failed). The output of a tool that only warned is kept.
bool RunTool(const std::string& tool, const std::string& args, const Bytes& input, Bytes& output);
// What cjpeg writes for the picture (or the picture file) with the given switches; raises when
// cjpeg fails.
Bytes Cjpeg(const std::string& switches, const QImage& picture);
Bytes Cjpeg(const std::string& switches, const std::filesystem::path& picture);
// A JPEG file of a test picture as cjpeg writes it (quality 75 unless the switches say).
Bytes SampleJpeg(int width, int height, const std::string& switches = "");

// Replaces the tick counter for the life of the object with one the test moves by hand; every
// reading moves it on by the step first (0: it stands still between Advance calls).
class ManualClock {
public:
    explicit ManualClock(uint32_t start = 1000, uint32_t stepPerReading = 0);
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;
    void Advance(uint32_t ms) { now_ += ms; }
    void SetStepPerReading(uint32_t ms) { step_ = ms; }
    uint32_t now_;
    uint32_t step_;
};

}  // namespace testsupport
