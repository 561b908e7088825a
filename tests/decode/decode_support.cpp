/*
 * Brings reference and decoded pictures into one form so that tests can compare them sample by
 * sample. ParsePnm unpacks a tool's PNM output, while LoadImage makes an image whose bitmap
 * PixelsOf flattens; both paths end in an RgbPicture. A Recorder hooks an image's notifications
 * into one list that its queries scan. Because LoadImage returns after loading, a Recorder
 * attached to its result sees only what happens later.
 */
#include "tests/decode/decode_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>

namespace decodetest {

namespace {

// Reads one header number of a PNM, skipping white space and comments.
bool PnmNumber(const Bytes& b, size_t& pos, int& value)
{
    while (pos < b.size()) {
        // A comment is skipped up to its newline, which the next pass takes as white space, so
        // comments and blanks may alternate.
        if (b[pos] == '#') {
            while (pos < b.size() && b[pos] != '\n')
                ++pos;
        } else if (std::isspace(b[pos])) {
            ++pos;
        } else {
            break;
        }
    }
    if (pos >= b.size() || !std::isdigit(b[pos]))
        return false;
    value = 0;
    while (pos < b.size() && std::isdigit(b[pos]))
        value = value * 10 + (b[pos++] - '0');
    return true;
}

}  // namespace

RgbPicture ParsePnm(const Bytes& pnm)
{
    RgbPicture pic;
    if (pnm.size() < 2 || pnm[0] != 'P' || (pnm[1] != '5' && pnm[1] != '6'))
        return pic;
    const int channels = pnm[1] == '6' ? 3 : 1;
    size_t pos = 2;
    int w = 0, h = 0, maxval = 0;
    if (!PnmNumber(pnm, pos, w) || !PnmNumber(pnm, pos, h) || !PnmNumber(pnm, pos, maxval) ||
        maxval != 255)
        return pic;
    ++pos;  // the single white-space byte before the samples
    // Bytes beyond the samples are ignored. The size fields are set only after this check, so a
    // refused file stays 0 x 0.
    if (pnm.size() < pos + size_t(w) * size_t(h) * size_t(channels))
        return pic;
    pic.width = w;
    pic.height = h;
    pic.rgb.reserve(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        // A grey sample is repeated, so a P5 byte 7 becomes 7, 7, 7 and compares directly with RGB
        // pixels.
        for (int c = 0; c < 3; ++c)
            pic.rgb.push_back(pnm[pos + i * size_t(channels) + size_t(channels == 3 ? c : 0)]);
    }
    return pic;
}

std::unique_ptr<TJPEGImage> LoadImage(const Bytes& jpeg, const Options& options)
{
    auto image = std::make_unique<TJPEGImage>();
    image->SetScaleStep(options.scaleStep);
    image->SetDecodeSpeed(options.speed);
    image->SetOutputDepth(options.depth);
    image->SetGrayscale(options.grayscale);
    image->SetIncrementalDisplay(options.incremental);
    image->SetSmoothing(options.smoothing);
    TMemoryStream stream;
    if (!jpeg.empty())
        stream.WriteBuffer(jpeg.data(), int64_t(jpeg.size()));
    // Writing leaves the position at the end; without the rewind the load would start past the
    // data.
    stream.SetPosition(0);
    try {
        image->LoadFromStream(stream);
    } catch (const EJPEG&) {
    }
    return image;
}

RgbPicture PixelsOf(TBitmap& bitmap)
{
    RgbPicture pic;
    pic.width = bitmap.GetWidth();
    pic.height = bitmap.GetHeight();
    const bool indexed = bitmap.PixelFormat() == TPixelFormat::pf8bit;
    std::vector<PALETTEENTRY> palette(256);
    unsigned entries = 0;
    if (indexed)
        entries = GetPaletteEntries(bitmap.GetPalette(), 0, 256, palette.data());
    for (int y = 0; y < pic.height; ++y) {
        const uint8_t* row = bitmap.ConstScanLine(y);
        for (int x = 0; x < pic.width; ++x) {
            if (indexed) {
                const unsigned i = row[x];
                // A bad index fails the test without stopping it, and the pixel turns black
                // instead of reading an unfilled entry.
                EXPECT_LT(i, entries) << "pixel index beyond the palette at " << x << "," << y;
                const PALETTEENTRY e = i < entries ? palette[i] : PALETTEENTRY{};
                pic.rgb.insert(pic.rgb.end(), {e.peRed, e.peGreen, e.peBlue});
            } else {
                // Rows hold blue, green, red: pixel 1 has its red at byte 5 and its blue at byte
                // 3.
                pic.rgb.insert(pic.rgb.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
            }
        }
    }
    return pic;
}

// Searches for the byte pair without parsing segments. Entropy-coded data stuffs a 0 after each FF
// data byte, so it can't imitate the marker.
int CountScans(const Bytes& jpeg)
{
    int n = 0;
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
            ++n;
    return n;
}

// The handlers capture this, so the recorder must stay at its address and outlive any notification
// from the image.
Recorder::Recorder(TJPEGImage& image)
{
    image.OnProgress = [this](TObject*, TProgressStage stage, uint8_t percent, bool redrawNow,
                              const TRect& r, const std::string&) {
        events.push_back({Event::Progress, stage, percent, redrawNow, r});
    };
    image.OnChange = [this](TObject*) {
        events.push_back({Event::Change, TProgressStage::psStarting, 0, false, TRect{}});
    };
}

int Recorder::Count(TProgressStage stage) const
{
    int n = 0;
    // Change events carry psStarting as a filler, so the kind must be tested too.
    for (const Event& e : events)
        n += e.kind == Event::Progress && e.stage == stage;
    return n;
}

int Recorder::Changes() const
{
    int n = 0;
    for (const Event& e : events)
        n += e.kind == Event::Change;
    return n;
}

// The pointer refers into events, so a further notification may invalidate it; null means the
// stage was never reported.
const Event* Recorder::Last(TProgressStage stage) const
{
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->kind == Event::Progress && it->stage == stage)
            return &*it;
    return nullptr;
}

}  // namespace decodetest
