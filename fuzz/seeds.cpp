// Writes the seeds of the fuzz targets that no shared corpus has: seeds DIR makes
// DIR/other_read_fuzzer (small PNG, TIFF and WebP files in the forms the reader tells apart:
// 8 and 16 bits, with and without alpha, lossy and lossless) and DIR/segment_copy_fuzzer (a
// JPEG file carrying APPn segments and a comment), all from pictures made here.
#include "jpeg/jpeg.h"
#include "platform/graphics.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Draws once with alpha and lets the conversion drop or widen what the target format needs. Both
// divisions stay below 255 and alpha never reaches 0: at 37 x 29 red runs from 0 to 248 and alpha
// from 255 at the top left to 8 at the bottom right.
QImage Gradient(int width, int height, QImage::Format format)
{
    // A new QImage holds uninitialised pixels, so the loops must set every one. The format is not
    // premultiplied, which keeps the colours as given whatever the alpha.
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y,
                           qRgba(x * 255 / width, y * 255 / height, (x ^ y) & 255,
                                 255 - (x + y) * 255 / (width + height)));
    return image.convertToFormat(format);
}

// A negative quality leaves the writer's own default. A failure is reported on stderr and
// returned, not thrown.
bool Write(const std::filesystem::path& path, const QImage& image, const char* format,
           int quality = -1)
{
    QImageWriter writer(QString::fromStdString(path.string()), format);
    if (quality >= 0)
        writer.setQuality(quality);
    if (!writer.write(image)) {
        std::fprintf(stderr, "seeds: %s: %s\n", path.c_str(),
                     writer.errorString().toLocal8Bit().constData());
        return false;
    }
    return true;
}

// Copies by the string's length, so zero bytes inside the text survive; a caller must build such
// text with the s suffix, as a plain literal would end at its first zero.
TJPEGMarker Marker(uint8_t code, const std::string& text)
{
    return {code, std::vector<uint8_t>(text.begin(), text.end())};
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace std::string_literals;
    if (argc != 2) {
        std::fprintf(stderr, "usage: seeds DIR\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path other = fs::path(argv[1]) / "other_read_fuzzer";
    const fs::path segments = fs::path(argv[1]) / "segment_copy_fuzzer";
    // Existing directories are accepted, so a second run writes over the same files.
    fs::create_directories(other);
    fs::create_directories(segments);
    // The chain stops at the first picture that fails; the JPEG below is written even then.
    // Quality 100 makes Qt's WebP writer lossless.
    bool ok = Write(other / "rgb.png", Gradient(37, 29, QImage::Format_RGB888), "png") &&
              Write(other / "alpha.png", Gradient(37, 29, QImage::Format_ARGB32), "png") &&
              Write(other / "deep.png", Gradient(17, 13, QImage::Format_RGBA64), "png") &&
              Write(other / "grey.png", Gradient(17, 13, QImage::Format_Grayscale8), "png") &&
              Write(other / "rgb.tiff", Gradient(37, 29, QImage::Format_RGB888), "tiff") &&
              Write(other / "alpha.tiff", Gradient(17, 13, QImage::Format_ARGB32), "tiff") &&
              Write(other / "lossy.webp", Gradient(37, 29, QImage::Format_RGB888), "webp", 75) &&
              Write(other / "lossless.webp", Gradient(17, 13, QImage::Format_ARGB32), "webp", 100);

    TBitmap bitmap;
    bitmap.SetImage(Gradient(16, 16, QImage::Format_BGR888));
    TJPEGImage jpeg;
    // Two segments share the code 0xE1 with different data, so a copy that merged or reordered
    // them would show in FeedSegmentCopy's comparison.
    jpeg.Markers = std::make_shared<TJPEGMarkers>(
        TJPEGMarkers{Marker(0xE1, "Exif\0\0MM\0*\0\0\0\x08\0\0"s),
                     Marker(0xE2, "ICC_PROFILE\0\x01\x01"s + std::string(64, 'p')),
                     Marker(0xE1, "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>"s),
                     Marker(0xED, "Photoshop 3.0\0"
                                  "8BIM"s),
                     Marker(JPEGMarkerCOM, "a comment"s)});
    jpeg.Assign(&bitmap);
    TMemoryStream bytes;
    jpeg.SaveToStream(bytes);
    // Binary mode keeps the bytes untranslated; the temporary stream closes the file as this
    // statement ends.
    std::ofstream(segments / "metadata.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.Memory()), std::streamsize(bytes.Size()));
    return ok ? 0 : 1;
}
