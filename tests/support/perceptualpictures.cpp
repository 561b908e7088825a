#include "tests/support/perceptualpictures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace testsupport {

const char* NameOf(PictureKind kind)
{
    switch (kind) {
    case PictureKind::Flat:
        return "Flat";
    case PictureKind::Gradient:
        return "Gradient";
    case PictureKind::Noise:
        return "Noise";
    case PictureKind::Text:
        return "Text";
    case PictureKind::SaturatedEdges:
        return "SaturatedEdges";
    case PictureKind::Grain:
        return "Grain";
    }
    return "Picture";
}

namespace {

// A small generator of our own, so that the pictures are the same on every library.
struct TNoise {
    uint32_t state;
    uint32_t Next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

void Put(QImage& image, int x, int y, int r, int g, int b)
{
    uint8_t* p = image.scanLine(y) + 3 * x;
    p[0] = uint8_t(std::clamp(b, 0, 255));
    p[1] = uint8_t(std::clamp(g, 0, 255));
    p[2] = uint8_t(std::clamp(r, 0, 255));
}

}  // namespace

QImage PictureOfKind(PictureKind kind, int width, int height)
{
    QImage image(width, height, QImage::Format_BGR888);
    TNoise noise{uint32_t(width * 7919 + height)};
    // The text's glyphs: 5 x 7 cells drawn 2 pixels each, in lines of 12-pixel characters.
    std::vector<uint8_t> glyphs(64 * 7);
    for (uint8_t& row : glyphs)
        row = uint8_t(noise.Next() & 0x1F);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double fx = double(x) / std::max(width - 1, 1);
            const double fy = double(y) / std::max(height - 1, 1);
            switch (kind) {
            case PictureKind::Flat:
                Put(image, x, y, 120, 150, 190);
                break;
            case PictureKind::Gradient:
                Put(image, x, y, int(40 + 180 * fx), int(90 + 100 * fy), int(220 - 120 * fx * fy));
                break;
            case PictureKind::Noise: {
                const uint32_t n = noise.Next();
                Put(image, x, y, int(n & 0xFF), int((n >> 8) & 0xFF),
                    int((n >> 16) & 0xFF) / 2 + 60);
                break;
            }
            case PictureKind::Text: {
                const int cx = x % 12, cy = y % 18;
                const int glyph = (x / 12 + 7 * (y / 18)) % 64;
                const bool ink = cx / 2 < 5 && cy / 2 < 7 &&
                                 (glyphs[size_t(glyph * 7 + cy / 2)] >> (cx / 2) & 1);
                const int level = ink ? 20 : 245;
                Put(image, x, y, level, level, level);
                break;
            }
            case PictureKind::SaturatedEdges: {
                static const int colours[4][3] = {
                    {255, 0, 0}, {0, 0, 255}, {0, 220, 0}, {255, 0, 255}};
                const int* c = colours[((x / 23) + 3 * (y / 17)) % 4];
                Put(image, x, y, c[0], c[1], c[2]);
                break;
            }
            case PictureKind::Grain: {
                const uint32_t n = noise.Next();
                const int grain[3] = {int(n % 5) - 2, int((n >> 8) % 5) - 2,
                                      int((n >> 16) % 5) - 2};
                Put(image, x, y, int(70 + 120 * fx) + grain[0], int(100 + 80 * fy) + grain[1],
                    int(150 - 60 * fx) + grain[2]);
                break;
            }
            }
        }
    return image;
}

}  // namespace testsupport
