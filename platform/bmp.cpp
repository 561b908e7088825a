// Windows bitmap files, read by code of our own rather than Qt's reader: Qt leaves pixels it
// never reached (a file cut short, a pixel offset past the end, RLE streams that stop early or
// jump off the picture) as whatever the heap held, and those bytes would be shown and then
// compressed into JPEG files. Here every image starts zero-filled, every size is checked before
// anything is allocated, and nothing is read or written outside the file or the picture.
//
// What is refused ("Bitmap image is not valid"): a bad signature or header size, planes other
// than 1, an unknown depth or compression, a zero or negative width, a zero height, top-down RLE,
// a palette or pixel offset beyond the end of the file, a picture over the size limits (the
// picture budget of graphics.h, so a 58-byte RLE header can't claim gigabytes), and
// uncompressed pixel data shorter than the picture needs (only the last row's padding may be
// missing). What loads although it is odd: RLE data that ends early or whose runs, literals or
// deltas leave the row or the picture keeps index 0 wherever nothing was drawn; indices beyond
// the palette show black; a palette longer than the depth allows is cut to what the depth can
// address.
#include "platform/bmp.h"
#include "platform/conversion.h"

#include "platform/exceptions.h"
#include "platform/picturelimits.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

enum Compression : uint32_t {
    BI_RGB = 0,
    BI_RLE8 = 1,
    BI_RLE4 = 2,
    BI_BITFIELDS = 3,
    BI_ALPHABITFIELDS = 6,
};

constexpr int64_t FileHeaderSize = 14;

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

void PutU16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

struct Header {
    int64_t width = 0;
    int64_t height = 0;  // always positive here; topDown carries the sign
    bool topDown = false;
    int bitCount = 0;
    uint32_t compression = BI_RGB;
    uint32_t colorsUsed = 0;
    std::array<uint32_t, 4> masks{};  // red, green, blue, alpha
    bool haveMasks = false;
    int paletteEntrySize = 4;
    int64_t paletteStart = 0;  // from the start of the file
    int64_t pixelOffset = 0;
};

// Reads exactly count bytes at an absolute offset within the file, or refuses the file.
class FileReader {
public:
    explicit FileReader(TStream& stream) : stream_(stream), start_(stream.Position())
    {
        const int64_t size = stream.Size();
        length_ = size > start_ ? size - start_ : 0;
    }
    int64_t Length() const { return length_; }

    void ReadAt(int64_t offset, void* buffer, int64_t count)
    {
        if (offset < 0 || count < 0 || offset > length_ || count > length_ - offset)
            Errors::RaiseInvalidBitmap();
        stream_.SetPosition(start_ + offset);
        Read(buffer, count);
    }
    // Sequential read from where the last read stopped.
    void Read(void* buffer, int64_t count)
    {
        if (stream_.Read(buffer, count) != count)
            Errors::RaiseInvalidBitmap();
    }
    void SeekTo(int64_t offset) { stream_.SetPosition(start_ + offset); }
    // As much as there is, up to count; used where running out is allowed (RLE).
    int64_t ReadSome(void* buffer, int64_t count) { return stream_.Read(buffer, count); }
    void Finish(int64_t offset) { stream_.SetPosition(start_ + std::min(offset, length_)); }

private:
    TStream& stream_;
    int64_t start_;
    int64_t length_;
};

Header ReadHeader(FileReader& file)
{
    uint8_t fh[FileHeaderSize + 4];
    file.ReadAt(0, fh, sizeof fh);
    if (fh[0] != 'B' || fh[1] != 'M')
        Errors::RaiseInvalidBitmap();
    Header h;
    h.pixelOffset = U32(fh + 10);
    const uint32_t infoSize = U32(fh + 14);

    // 12: the OS/2 core header; 16 and 64: OS/2's second header, laid out like the first
    // fields of the 40-byte one; 40, 52, 56, 108, 124: the Windows headers.
    static constexpr uint32_t known[] = {12, 16, 40, 52, 56, 64, 108, 124};
    if (std::find(std::begin(known), std::end(known), infoSize) == std::end(known))
        Errors::RaiseInvalidBitmap();
    uint8_t info[124] = {};
    file.ReadAt(FileHeaderSize, info, infoSize);

    int planes;
    if (infoSize == 12) {
        h.width = U16(info + 4);
        h.height = U16(info + 6);
        planes = U16(info + 8);
        h.bitCount = U16(info + 10);
        h.paletteEntrySize = 3;
    } else {
        h.width = I32(info + 4);
        const int64_t height = I32(info + 8);
        h.topDown = height < 0;
        h.height = height < 0 ? -height : height;
        planes = U16(info + 12);
        h.bitCount = U16(info + 14);
        h.compression = infoSize >= 20 ? U32(info + 16) : BI_RGB;
        h.colorsUsed = infoSize >= 36 ? U32(info + 32) : 0;
    }
    if (planes != 1 || h.width <= 0 || h.height <= 0)
        Errors::RaiseInvalidBitmap();
    if (const std::string over = SetLimitExcess(h.width, h.height); !over.empty())
        throw EInvalidGraphic(std::string(Errors::InvalidBitmap) + ": " + over);

    // OS/2's header uses 3 and 4 for its own Huffman and RLE24 codings, which we don't read.
    const bool os2 = infoSize == 16 || infoSize == 64;
    h.paletteStart = FileHeaderSize + infoSize;
    switch (h.compression) {
    case BI_RGB:
        if (h.bitCount != 1 && h.bitCount != 2 && h.bitCount != 4 && h.bitCount != 8 &&
            h.bitCount != 16 && h.bitCount != 24 && h.bitCount != 32)
            Errors::RaiseInvalidBitmap();
        break;
    case BI_RLE8:
    case BI_RLE4:
        if (h.bitCount != (h.compression == BI_RLE8 ? 8 : 4) || h.topDown)
            Errors::RaiseInvalidBitmap();
        break;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS: {
        if (os2 || (h.bitCount != 16 && h.bitCount != 32))
            Errors::RaiseInvalidBitmap();
        const int count = h.compression == BI_ALPHABITFIELDS ? 4 : 3;
        uint8_t raw[16] = {};
        if (infoSize >= 52) {
            std::memcpy(raw, info + 40, size_t(infoSize >= 56 ? 16 : 12));
        } else {
            // With the 40-byte header the masks follow it, before the palette.
            file.ReadAt(h.paletteStart, raw, count * 4);
            h.paletteStart += count * 4;
        }
        for (int i = 0; i < 4; ++i)
            h.masks[size_t(i)] = U32(raw + 4 * i);
        h.haveMasks = true;
        break;
    }
    default:
        Errors::RaiseInvalidBitmap();
    }
    if (h.pixelOffset == 0)
        h.pixelOffset =
            h.paletteStart;  // some writers leave it out; the pixels then follow the palette
    if (h.pixelOffset < h.paletteStart || h.pixelOffset >= file.Length())
        Errors::RaiseInvalidBitmap();
    return h;
}

QList<QRgb> ReadPalette(FileReader& file, const Header& h)
{
    const int64_t addressable = int64_t(1) << h.bitCount;
    int64_t count = h.colorsUsed != 0 ? int64_t(h.colorsUsed) : addressable;
    count = std::min(count, addressable);
    // The pixels start where they start: a palette that would run into them is shorter than
    // the header says (OS/2 writers often store fewer entries than the depth allows).
    count = std::min(count, (h.pixelOffset - h.paletteStart) / h.paletteEntrySize);
    std::vector<uint8_t> raw(size_t(count * h.paletteEntrySize));
    file.ReadAt(h.paletteStart, raw.data(), int64_t(raw.size()));
    QList<QRgb> table;
    table.reserve(count);
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* e = raw.data() + i * h.paletteEntrySize;
        table.push_back(qRgb(e[2], e[1], e[0]));
    }
    return table;
}

// One channel of a bit-field pixel, scaled to 0..255.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;

    explicit Channel(uint32_t m) : mask(m)
    {
        if (!mask)
            return;
        while (!((mask >> shift) & 1))
            ++shift;
        max = mask >> shift;
    }
    uint32_t operator()(uint32_t pixel) const
    {
        if (!max)
            return 0;
        const uint64_t v = (pixel & mask) >> shift;
        return uint32_t((v * 255 + max / 2) / max);
    }
};

QImage NewImage(const Header& h, QImage::Format format)
{
    const int64_t bytesPerLine =
        ((h.width * QImage::toPixelFormat(format).bitsPerPixel() + 31) / 32) * 4;
    if (h.width * h.height > MaxPicturePixels() || bytesPerLine * h.height > MaxBitmapBytes)
        Errors::RaiseInvalidBitmap();
    QImage image(int(h.width), int(h.height), format);
    if (image.isNull())
        Errors::RaiseOutOfMemory();
    image.fill(0);
    return image;
}

int TargetRow(const Header& h, int64_t fileRow)
{
    return int(h.topDown ? fileRow : h.height - 1 - fileRow);
}

// Indices that the palette doesn't cover show black rather than whatever a converter picks.
void CoverIndices(QImage& image, QList<QRgb> table)
{
    int highest = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uint8_t* row = image.constScanLine(y);
        highest = std::max<int>(highest, *std::max_element(row, row + image.width()));
    }
    while (table.size() <= highest)
        table.push_back(qRgb(0, 0, 0));
    image.setColorTable(table);
}

QImage ReadUncompressed(FileReader& file, const Header& h, const QList<QRgb>& table)
{
    const int64_t rowBytes = (h.width * h.bitCount + 7) / 8;
    const int64_t stride = ((h.width * h.bitCount + 31) / 32) * 4;
    // Refuse before allocating: a short file can't describe a large picture.
    if (h.width * h.height > MaxPicturePixels() ||
        stride * (h.height - 1) + rowBytes > file.Length() - h.pixelOffset)
        Errors::RaiseInvalidBitmap();

    QImage::Format format;
    if (h.bitCount <= 8)
        format = QImage::Format_Indexed8;
    else if (h.bitCount == 24)
        format = QImage::Format_BGR888;
    else if (h.haveMasks && h.masks[3] != 0)
        format = QImage::Format_ARGB32;
    else
        format = QImage::Format_RGB32;
    QImage image = NewImage(h, format);

    std::array<uint32_t, 4> masks = h.masks;
    if (!h.haveMasks)
        masks = h.bitCount == 16 ? std::array<uint32_t, 4>{0x7C00, 0x03E0, 0x001F, 0}
                                 : std::array<uint32_t, 4>{0xFF0000, 0x00FF00, 0x0000FF, 0};
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);

    std::vector<uint8_t> row(static_cast<size_t>(stride));
    file.SeekTo(h.pixelOffset);
    for (int64_t y = 0; y < h.height; ++y) {
        // The last row may lack its padding; the check above made sure its pixels are there.
        file.Read(row.data(), y == h.height - 1 ? rowBytes : stride);
        uint8_t* out = image.scanLine(TargetRow(h, y));
        const uint8_t* in = row.data();
        if (h.bitCount == 8) {
            std::memcpy(out, in, size_t(h.width));
        } else if (h.bitCount < 8) {
            const int perByte = 8 / h.bitCount;
            const unsigned valueMask = (1u << h.bitCount) - 1;
            for (int64_t x = 0; x < h.width; ++x) {
                const int shift = 8 - h.bitCount * (1 + int(x % perByte));
                out[x] = uint8_t((in[x / perByte] >> shift) & valueMask);
            }
        } else if (h.bitCount == 24) {
            std::memcpy(out, in, size_t(h.width * 3));
        } else {
            auto* px = reinterpret_cast<QRgb*>(out);
            for (int64_t x = 0; x < h.width; ++x) {
                const uint32_t v = h.bitCount == 16 ? U16(in + 2 * x) : U32(in + 4 * x);
                px[x] =
                    qRgba(int(red(v)), int(green(v)), int(blue(v)), masks[3] ? int(alpha(v)) : 255);
            }
        }
    }
    if (format == QImage::Format_Indexed8)
        CoverIndices(image, table);
    file.Finish(h.pixelOffset + stride * h.height);
    return image;
}

// RLE8 and RLE4. Runs and literals are cut at the row's end, a delta or end of line past the
// last row ends the picture, and so does the end of the data; what was never drawn stays 0.
QImage ReadRunLength(FileReader& file, const Header& h, const QList<QRgb>& table)
{
    QImage image = NewImage(h, QImage::Format_Indexed8);
    const bool four = h.compression == BI_RLE4;

    file.SeekTo(h.pixelOffset);
    std::vector<uint8_t> buffer(65536);
    size_t have = 0, next = 0;
    int64_t consumed = 0;
    auto fetch = [&](uint8_t& byte) {
        if (next == have) {
            have = size_t(file.ReadSome(buffer.data(), int64_t(buffer.size())));
            next = 0;
            if (have == 0)
                return false;
        }
        byte = buffer[next++];
        ++consumed;
        return true;
    };

    int64_t x = 0, y = 0;
    uint8_t* out = image.scanLine(TargetRow(h, 0));
    auto put = [&](uint8_t index) {
        if (x < h.width)
            out[x] = index;
        ++x;
    };
    auto newRow = [&](int64_t rows) {
        y += rows;
        if (y < h.height)
            out = image.scanLine(TargetRow(h, y));
    };

    uint8_t count, value;
    while (y < h.height && fetch(count) && fetch(value)) {
        if (count > 0) {
            for (int i = 0; i < count && x < h.width; ++i)
                put(four ? uint8_t(i % 2 ? value & 0x0F : value >> 4) : value);
            continue;
        }
        if (value == 0) {
            x = 0;
            newRow(1);
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            uint8_t dx, dy;
            if (!fetch(dx) || !fetch(dy))
                break;
            x += dx;
            if (dy)
                newRow(dy);
        } else {
            const int bytes = four ? (value + 1) / 2 : value;
            uint8_t data = 0;
            bool ended = false;
            for (int i = 0; i < value && !ended; ++i) {
                if (!four || i % 2 == 0)
                    ended = !fetch(data);
                if (!ended)
                    put(four ? uint8_t(i % 2 ? data & 0x0F : data >> 4) : data);
            }
            if (ended || (bytes % 2 && !fetch(data)))  // literals are padded to an even length
                break;
        }
    }
    CoverIndices(image, table);
    file.Finish(h.pixelOffset + consumed);
    return image;
}

}  // namespace

QImage ReadBmp(TStream& stream)
{
    FileReader file(stream);
    const Header h = ReadHeader(file);
    const QList<QRgb> table = h.bitCount <= 8 ? ReadPalette(file, h) : QList<QRgb>();
    if (h.compression == BI_RLE8 || h.compression == BI_RLE4)
        return ReadRunLength(file, h, table);
    return ReadUncompressed(file, h, table);
}

void WriteBmp(TStream& stream, const QImage& source)
{
    if (source.isNull())
        Errors::RaiseInvalidBitmap();
    QImage image = source;
    if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB)
        image = image.convertToFormat(QImage::Format_Indexed8);
    const bool indexed = image.format() == QImage::Format_Indexed8;
    const bool alpha = !indexed && image.hasAlphaChannel();
    if (!indexed && image.format() != QImage::Format_BGR888)
        image = ConvertedOnThisThread(image, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        Errors::RaiseOutOfMemory();

    const int bitCount = indexed ? 8 : image.format() == QImage::Format_BGR888 ? 24 : 32;
    QList<QRgb> table = indexed ? image.colorTable() : QList<QRgb>();
    if (indexed && table.isEmpty())  // what an 8-bit picture without colours shows: a grey ramp
        for (int i = 0; i < 256; ++i)
            table.push_back(qRgb(i, i, i));

    // Pictures with alpha take the 108-byte header, whose masks say where the alpha is.
    const uint32_t infoSize = alpha ? 108 : 40;
    const int64_t width = image.width(), height = image.height();
    const int64_t stride = ((width * bitCount + 31) / 32) * 4;
    const int64_t offset = FileHeaderSize + infoSize + 4 * table.size();
    const int64_t fileSize = offset + stride * height;

    std::vector<uint8_t> head(size_t(offset), 0);
    uint8_t* p = head.data();
    p[0] = 'B';
    p[1] = 'M';
    PutU32(p + 2, uint32_t(fileSize));
    PutU32(p + 10, uint32_t(offset));
    uint8_t* info = p + FileHeaderSize;
    PutU32(info, infoSize);
    PutU32(info + 4, uint32_t(width));
    PutU32(info + 8, uint32_t(height));
    PutU16(info + 12, 1);
    PutU16(info + 14, uint32_t(bitCount));
    PutU32(info + 16, alpha ? BI_BITFIELDS : BI_RGB);
    PutU32(info + 20, uint32_t(stride * height));
    PutU32(info + 24, 2835);  // 72 dots per inch
    PutU32(info + 28, 2835);
    PutU32(info + 32, uint32_t(table.size()));
    if (alpha) {
        PutU32(info + 40, 0x00FF0000);
        PutU32(info + 44, 0x0000FF00);
        PutU32(info + 48, 0x000000FF);
        PutU32(info + 52, 0xFF000000);
        PutU32(info + 56, 0x73524742);  // 'sRGB'
    }
    uint8_t* pal = info + infoSize;
    for (QRgb c : table) {
        pal[0] = uint8_t(qBlue(c));
        pal[1] = uint8_t(qGreen(c));
        pal[2] = uint8_t(qRed(c));
        pal += 4;
    }
    stream.WriteBuffer(head.data(), int64_t(head.size()));

    std::vector<uint8_t> row(static_cast<size_t>(stride), 0);
    const int64_t used = (width * bitCount + 7) / 8;
    for (int64_t y = height - 1; y >= 0; --y) {
        const uint8_t* in = image.constScanLine(int(y));
        if (bitCount == 32) {
            // QRgb words, written little-endian: blue, green, red, alpha.
            const auto* px = reinterpret_cast<const QRgb*>(in);
            for (int64_t x = 0; x < width; ++x)
                PutU32(row.data() + 4 * x, alpha ? px[x] : px[x] & 0x00FFFFFF);
        } else {
            std::memcpy(row.data(), in, size_t(used));
        }
        stream.WriteBuffer(row.data(), stride);
    }
}
