#include "tests/support/pictures.h"

#include "platform/system.h"
#include "tests/support/testdata.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace testsupport {

QImage TestPicture(int width, int height, uint32_t seed)
{
    QImage picture(width, height, QImage::Format_BGR888);
    uint32_t state = seed * 2654435761u + 12345u;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = picture.scanLine(y);
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = int(state >> 27);                                           // 0..31
            row[3 * x + 0] = uint8_t((x * 255 / std::max(width - 1, 1) + noise) & 0xFF);  // blue
            row[3 * x + 1] = uint8_t((y * 255 / std::max(height - 1, 1)) ^ noise);        // green
            row[3 * x + 2] = uint8_t(((x + y) * 7 + noise * 3) & 0xFF);                   // red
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

Bytes PpmOf(const QImage& picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    const std::string header =
        "P6\n" + std::to_string(rgb.width()) + " " + std::to_string(rgb.height()) + "\n255\n";
    Bytes out(header.begin(), header.end());
    for (int y = 0; y < rgb.height(); ++y)
        out.insert(out.end(), rgb.constScanLine(y), rgb.constScanLine(y) + 3 * rgb.width());
    return out;
}

void WritePpm(const std::filesystem::path& path, const QImage& picture)
{
    WriteFileBytes(path, PpmOf(picture));
}

bool HaveCodecTools()
{
    return HaveProgram("cjpeg") && HaveProgram("djpeg") && HaveProgram("jpegtran");
}

bool RunTool(const std::string& tool, const std::string& args, const Bytes& input, Bytes& output)
{
    TempDir dir;
    const auto in = dir / "in";
    const auto out = dir / "out";
    WriteFileBytes(in, input);
    RunCommand(tool + " " + args + " -outfile '" + out.string() + "' '" + in.string() +
               "' 2>/dev/null");
    std::error_code ec;
    if (!std::filesystem::exists(out, ec) || std::filesystem::file_size(out, ec) == 0) {
        output.clear();
        return false;
    }
    output = ReadFileBytes(out);
    return true;
}

namespace {

Bytes CjpegOfPpm(const std::string& switches, const Bytes& ppm)
{
    Bytes out;
    if (!RunTool("cjpeg", switches, ppm, out))
        throw std::runtime_error("cjpeg " + switches + " failed");
    return out;
}

}  // namespace

Bytes Cjpeg(const std::string& switches, const QImage& picture)
{
    return CjpegOfPpm(switches, PpmOf(picture));
}

Bytes Cjpeg(const std::string& switches, const std::filesystem::path& picture)
{
    return CjpegOfPpm(switches, ReadFileBytes(picture));
}

Bytes SampleJpeg(int width, int height, const std::string& switches)
{
    return Cjpeg(switches, TestPicture(width, height));
}

ManualClock::ManualClock(uint32_t start, uint32_t stepPerReading)
    : now_(start), step_(stepPerReading)
{
    SetTickCountSource([this] {
        now_ += step_;
        return now_;
    });
}

ManualClock::~ManualClock() { SetTickCountSource({}); }

int ColourDistance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

}  // namespace testsupport
