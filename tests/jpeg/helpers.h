// Fixtures of the JPEG tests beyond the shared ones of tests/support: the bytes of streams and
// images, and small streams that misbehave on purpose.
#pragma once

#include "jpeg/jpeg.h"
#include "tests/support/pictures.h"
#include "tests/support/testdata.h"

#include <QImage>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace jpegtest {

// The pictures, the bitmap holding one, cjpeg and the clock come from tests/support.
using testsupport::Cjpeg;
using testsupport::ManualClock;
using testsupport::PalettePicture;
using testsupport::PictureBitmap;
using testsupport::SampleJpeg;
using testsupport::TestPicture;
using testsupport::WritePpm;

std::vector<uint8_t> BytesOf(TMemoryStream& stream);
void Fill(TMemoryStream& stream, const std::vector<uint8_t>& bytes);  // position left at 0
// What SaveToStream writes.
std::vector<uint8_t> SavedBytes(TJPEGImage& image);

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
