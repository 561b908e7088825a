// Fixtures the JPEG tests make for themselves: pictures built in code, the codec's own cjpeg as
// an oracle for compressed bytes, and small streams that misbehave on purpose.
#pragma once

#include "jpeg/jpeg.h"
#include "tests/support/testdata.h"

#include <QImage>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace jpegtest {

// A 24-bit (blue, green, red) picture with gradients and some noise, the same for the same seed.
QImage TestPicture(int width, int height, uint32_t seed = 1);
// An 8-bit picture with a 256-colour table.
QImage PalettePicture(int width, int height);
// A bitmap holding a picture, its pixels shared with it.
class PictureBitmap : public TBitmap {
public:
    explicit PictureBitmap(const QImage& picture) { SetImage(picture); }
};
// The picture as a binary PPM file (the cjpeg input).
void WritePpm(const std::filesystem::path& path, const QImage& picture);
// Runs cjpeg with the given switches on a PPM file and returns the bytes it wrote.
std::vector<uint8_t> Cjpeg(const std::string& switches, const std::filesystem::path& ppm);
// cjpeg on a picture: writes it as PPM in a fresh folder first.
std::vector<uint8_t> CjpegOf(const std::string& switches, const QImage& picture);

std::vector<uint8_t> BytesOf(TMemoryStream& stream);
void Fill(TMemoryStream& stream, const std::vector<uint8_t>& bytes);  // position left at 0
// What SaveToStream writes.
std::vector<uint8_t> SavedBytes(TJPEGImage& image);
// A JPEG file of a test picture as cjpeg writes it (quality 75).
std::vector<uint8_t> SampleJpeg(int width, int height, const std::string& switches = "");

// A stream that takes at most `limit` bytes in all, then takes nothing (a full disk).
class LimitedStream : public TMemoryStream {
public:
    explicit LimitedStream(int64_t limit) : limit_(limit) {}
    int64_t Write(const void* buffer, int64_t count) override;

private:
    int64_t limit_;
};

// A stream whose reads raise once `after` bytes were delivered.
class FailingReadStream : public TMemoryStream {
public:
    explicit FailingReadStream(int64_t after) : after_(after) {}
    int64_t Read(void* buffer, int64_t count) override;

private:
    int64_t after_;
};

// Replaces the tick counter for the life of the object with one the test moves by hand.
class ManualClock {
public:
    explicit ManualClock(uint32_t start = 1000);
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;
    void Advance(uint32_t ms) { now_ += ms; }
    // Every reading moves the clock on by this much first (0: still).
    void SetStepPerReading(uint32_t ms) { step_ = ms; }
    uint32_t now_;
    uint32_t step_ = 0;
};

// One progress notification as the listener saw it.
struct ProgressCall {
    TProgressStage stage;
    uint8_t percent;
    bool redrawNow;
    TRect r;
    std::string msg;
    TObject* sender;
};

}  // namespace jpegtest
