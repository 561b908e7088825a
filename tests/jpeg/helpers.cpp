#include "tests/jpeg/helpers.h"

#include "platform/system.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace jpegtest {

QImage TestPicture(int width, int height, uint32_t seed)
{
    QImage picture(width, height, QImage::Format_BGR888);
    uint32_t state = seed * 2654435761u + 12345u;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = picture.scanLine(y);
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = int(state >> 27);  // 0..31
            row[3 * x + 0] = uint8_t((x * 255 / std::max(width - 1, 1) + noise) & 0xFF);  // blue
            row[3 * x + 1] = uint8_t((y * 255 / std::max(height - 1, 1)) ^ noise);          // green
            row[3 * x + 2] = uint8_t(((x + y) * 7 + noise * 3) & 0xFF);                      // red
        }
    }
    return picture;
}

QImage PalettePicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 256; ++i)
        table.push_back(qRgb(i, (i * 37) & 0xFF, 255 - i));
    picture.setColorTable(table);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.scanLine(y)[x] = uint8_t((x * 3 + y * 5) & 0xFF);
    return picture;
}

void WritePpm(const std::filesystem::path& path, const QImage& picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << rgb.width() << ' ' << rgb.height() << "\n255\n";
    for (int y = 0; y < rgb.height(); ++y)
        out.write(reinterpret_cast<const char*>(rgb.constScanLine(y)), 3 * rgb.width());
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::vector<uint8_t> Cjpeg(const std::string& switches, const std::filesystem::path& ppm)
{
    const auto out = ppm.parent_path() / "cjpeg-out.jpg";
    const std::string command =
        "cjpeg " + switches + " -outfile '" + out.string() + "' '" + ppm.string() + "'";
    if (testsupport::RunCommand(command) != 0)
        throw std::runtime_error("failed: " + command);
    return testsupport::ReadFileBytes(out);
}

std::vector<uint8_t> CjpegOf(const std::string& switches, const QImage& picture)
{
    testsupport::TempDir dir;
    WritePpm(dir / "in.ppm", picture);
    return Cjpeg(switches, dir / "in.ppm");
}

std::vector<uint8_t> BytesOf(TMemoryStream& stream)
{
    return {stream.Memory(), stream.Memory() + stream.Size()};
}

void Fill(TMemoryStream& stream, const std::vector<uint8_t>& bytes)
{
    stream.Clear();
    if (!bytes.empty())
        stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    stream.SetPosition(0);
}

std::vector<uint8_t> SavedBytes(TJPEGImage& image)
{
    TMemoryStream out;
    image.SaveToStream(out);
    return BytesOf(out);
}

std::vector<uint8_t> SampleJpeg(int width, int height, const std::string& switches)
{
    return CjpegOf(switches, TestPicture(width, height));
}

int64_t LimitedStream::Write(const void* buffer, int64_t count)
{
    const int64_t n = std::max<int64_t>(0, std::min(count, limit_));
    limit_ -= n;
    return n > 0 ? TMemoryStream::Write(buffer, n) : 0;
}

int64_t FailingReadStream::Read(void* buffer, int64_t count)
{
    if (Position() + count > after_)
        throw EReadError("test stream failure");
    return TMemoryStream::Read(buffer, count);
}

ManualClock::ManualClock(uint32_t start) : now_(start)
{
    SetTickCountSource([this] {
        now_ += step_;
        return now_;
    });
}

ManualClock::~ManualClock() { SetTickCountSource({}); }

}  // namespace jpegtest
