// Helpers of the decoding tests: pictures made in code, the codec's own command-line tools as
// the oracle (cjpeg to make files, djpeg to decode them, jpegtran to rewrite them), PNM parsing,
// loading bytes into an image, and a recorder of an image's notifications.
#pragma once

#include "jpeg/jpeg.h"
#include "tests/support/testdata.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace decodetest {

using Bytes = std::vector<uint8_t>;

// Red, green, blue triples, row 0 the top row.
struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// A binary PPM of a picture with gradients, edges and some noise, so every coding step shows.
Bytes MakePpm(int width, int height);
// PPM (P6) or PGM (P5) bytes to RGB; an empty picture for anything else.
RgbPicture ParsePnm(const Bytes& pnm);

// Runs `tool args input > output` in a temporary folder; returns false when the tool writes
// nothing (it failed). Output of a tool that only warned is kept.
bool RunTool(const std::string& tool, const std::string& args, const Bytes& input, Bytes& output);
Bytes Cjpeg(const std::string& args, const Bytes& ppm);  // fails the test when cjpeg fails
bool HaveCodecTools();

// A new image with the given options, loaded from bytes. A header the codec rejects leaves the
// image holding the bytes (loading raised EJPEG), which is what a decode of them needs.
struct Options {
    uint8_t scaleStep = 0;
    TJPEGPerformance speed = dsAccurate;
    TJPEGPixelFormat depth = od24Bit;
    bool grayscale = false;
    bool incremental = false;
    bool smoothing = true;
};
std::unique_ptr<TJPEGImage> LoadImage(const Bytes& jpeg, const Options& options);

// The decoded bitmap as RGB, 8-bit pixels looked up in the bitmap's palette.
RgbPicture PixelsOf(TBitmap& bitmap);

// Number of start-of-scan markers in a file.
int CountScans(const Bytes& jpeg);

// Everything an image tells its listeners, in order.
struct Event {
    enum Kind { Progress, Change } kind;
    TProgressStage stage = TProgressStage::psStarting;
    int percent = 0;
    bool redrawNow = false;
    TRect r;
};
struct Recorder {
    explicit Recorder(TJPEGImage& image);
    std::vector<Event> events;
    int Count(TProgressStage stage) const;
    int Changes() const;
    const Event* Last(TProgressStage stage) const;
};

// A tick counter that moves by step milliseconds on every reading, so the progress throttle
// lets every call through; restored when the object goes.
struct FastClock {
    explicit FastClock(uint32_t step = 1000);
    ~FastClock();
};

}  // namespace decodetest
