// Helpers of the decoding tests beyond the shared ones of tests/support (pictures, the codec's
// own tools, the clock): PNM parsing, loading bytes into an image, and a recorder of an image's
// notifications.
#pragma once

#include "jpeg/jpeg.h"
#include "tests/support/pictures.h"
#include "tests/support/testdata.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace decodetest {

using testsupport::Bytes;
using testsupport::Cjpeg;
using testsupport::HaveCodecTools;
using testsupport::ManualClock;
using testsupport::RunTool;
using testsupport::TestPicture;

// Red, green, blue triples, row 0 the top row.
struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// PPM (P6) or PGM (P5) bytes to RGB; an empty picture for anything else.
RgbPicture ParsePnm(const Bytes& pnm);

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

}  // namespace decodetest
