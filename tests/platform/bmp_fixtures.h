// Bitmap files made byte by byte, for the cases no well-behaved writer produces.
#pragma once

#include <cstdint>
#include <vector>

namespace bmpfixtures {

struct BmpLayout {
    int32_t width = 16;
    int32_t height = 8;  // negative: top-down
    uint16_t bitCount = 8;
    uint32_t compression = 0;
    std::vector<uint32_t> palette{};  // 0x00RRGGBB entries
    std::vector<uint8_t> pixels{};    // exactly as stored in the file
    int64_t pixelOffset = -1;         // -1: right after the palette
    uint32_t sizeImage = 0;
};

inline void Put(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// A file with a 40-byte header; the pixel offset may point anywhere, the end of the file included.
inline std::vector<uint8_t> MakeBmp(const BmpLayout& layout)
{
    const uint32_t natural = uint32_t(14 + 40 + 4 * layout.palette.size());
    const uint32_t offset = layout.pixelOffset < 0 ? natural : uint32_t(layout.pixelOffset);
    std::vector<uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    Put(out, uint32_t(natural + layout.pixels.size()), 4);
    Put(out, 0, 4);
    Put(out, offset, 4);
    Put(out, 40, 4);
    Put(out, uint32_t(layout.width), 4);
    Put(out, uint32_t(layout.height), 4);
    Put(out, 1, 2);
    Put(out, layout.bitCount, 2);
    Put(out, layout.compression, 4);
    Put(out, layout.sizeImage, 4);
    Put(out, 2835, 4);
    Put(out, 2835, 4);
    Put(out, uint32_t(layout.palette.size()), 4);
    Put(out, 0, 4);
    for (uint32_t c : layout.palette)
        Put(out, c, 4);
    out.insert(out.end(), layout.pixels.begin(), layout.pixels.end());
    return out;
}

// A palette of n distinct colours.
inline std::vector<uint32_t> Palette(int n)
{
    std::vector<uint32_t> p;
    for (int i = 0; i < n; ++i)
        p.push_back(uint32_t((i * 37) % 256) << 16 | uint32_t((i * 91) % 256) << 8 |
                    uint32_t(255 - i));
    return p;
}

// Uncompressed 8-bit rows, 4-byte aligned, each pixel (x + 3 y) % 256.
inline std::vector<uint8_t> Rows8(int width, int height)
{
    const int stride = (width + 3) / 4 * 4;
    std::vector<uint8_t> px(size_t(stride * height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            px[size_t(y * stride + x)] = uint8_t((x + 3 * y) % 256);
    return px;
}

// An RLE8 stream of the same picture: one run of two pixels and a literal per row.
inline std::vector<uint8_t> Rle8(int width, int height)
{
    std::vector<uint8_t> d;
    for (int y = 0; y < height; ++y) {
        d.insert(d.end(), {2, uint8_t(y)});
        const int n = width - 2;
        d.insert(d.end(), {0, uint8_t(n)});
        for (int x = 0; x < n; ++x)
            d.push_back(uint8_t((x + y) % 256));
        if (n % 2)
            d.push_back(0);
        d.insert(d.end(), {0, 0});
    }
    d.insert(d.end(), {0, 1});
    return d;
}

}  // namespace bmpfixtures
