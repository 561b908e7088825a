// EXIF is read and written by hand: the codec keeps its segment as bytes and no Debian library
// for it is already linked (Qt reads no EXIF of a JPEG). Two tags and a header are all that is
// needed, so a small bounded reader is less risk than a new dependency.
#include "jpeg/exif.h"

#include <cmath>
#include <cstring>

namespace {

// Turns EXIF bytes into an orientation or a density, and builds EXIF segments in the other
// direction. The marker functions pick the first EXIF segment, step over its six-byte tag and hand
// the rest to TTiffReader, because TIFF offsets count from the byte after that tag. The reader
// settles byte order and directory position once in its constructor, and its lookups then work
// from that state. Absent or unusable values come back as 0 or an empty optional. The two writers
// put the tag in front of a TIFF structure, so their segments satisfy IsExifMarker.
constexpr uint8_t ExifTag[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr uint16_t OrientationTag = 0x0112;
constexpr uint16_t XResolutionTag = 0x011A;
constexpr uint16_t YResolutionTag = 0x011B;
constexpr uint16_t ResolutionUnitTag = 0x0128;
// A JPEG segment's 16-bit length counts its own two bytes, which leaves 65535 - 2 for data.
constexpr size_t MaxSegmentData = 65533;

class TTiffReader {
public:
    TTiffReader(const uint8_t* data, size_t size) : data_(data), size_(size)
    {
        if (size < 8)
            return;
        if (data[0] == 'I' && data[1] == 'I')
            big_ = false;
        else if (data[0] == 'M' && data[1] == 'M')
            big_ = true;
        else
            return;
        // U16 and U32 depend on big_, so the byte order must be settled before this first read.
        if (U16(2) != 42)
            return;
        ifd_ = U32(4);
        // Comparing ifd_ with size_ first keeps the unsigned subtraction from wrapping; the two
        // bytes are the entry count that Find reads.
        valid_ = ifd_ <= size_ && size_ - ifd_ >= 2;
    }

    // The first directory's entry for the tag: its type, count and value field's offset.
    struct TEntry {
        uint16_t Type = 0;
        uint32_t Count = 0;
        size_t Value = 0;  // offset of the 4-byte value field
    };
    std::optional<TEntry> Find(uint16_t tag) const
    {
        if (!valid_)
            return std::nullopt;
        const size_t entries = U16(ifd_);
        for (size_t i = 0; i < entries; ++i) {
            // Entries are 12 bytes each after the 2-byte count: with the directory at 8, they
            // start at 10, 22, 34.
            const size_t at = ifd_ + 2 + 12 * i;
            // A count larger than the data ends the search here, yet entries before the cut are
            // still found.
            if (at > size_ || size_ - at < 12)
                return std::nullopt;
            if (U16(at) == tag)
                return TEntry{U16(at + 2), U32(at + 4), at + 8};
        }
        return std::nullopt;
    }
    std::optional<uint16_t> Short(uint16_t tag) const
    {
        const auto e = Find(tag);
        if (!e || e->Type != 3 || e->Count < 1)
            return std::nullopt;
        // A 16-bit value sits in the first two bytes of the value field in either byte order.
        return U16(e->Value);
    }
    std::optional<double> Rational(uint16_t tag) const
    {
        const auto e = Find(tag);
        if (!e || e->Type != 5 || e->Count < 1)
            return std::nullopt;
        // A rational takes eight bytes, too many for the value field, which holds their offset
        // instead.
        const size_t at = U32(e->Value);
        if (at > size_ || size_ - at < 8)
            return std::nullopt;
        const uint32_t num = U32(at), den = U32(at + 4);
        if (den == 0)
            return std::nullopt;
        return double(num) / double(den);
    }

private:
    // Does no bounds check: callers must have established that both bytes exist.
    uint16_t U16(size_t at) const
    {
        return big_ ? uint16_t(data_[at] << 8 | data_[at + 1])
                    : uint16_t(data_[at + 1] << 8 | data_[at]);
    }
    uint32_t U32(size_t at) const
    {
        return big_ ? uint32_t(U16(at)) << 16 | U16(at + 2) : uint32_t(U16(at + 2)) << 16 | U16(at);
    }
    const uint8_t* data_;
    size_t size_;
    bool big_ = false;
    bool valid_ = false;
    size_t ifd_ = 0;
};

// The result points into the caller's list, so it is valid only while that list is unchanged.
const TJPEGMarker* ExifOf(const TJPEGMarkers& markers)
{
    for (const TJPEGMarker& m : markers)
        if (IsExifMarker(m))
            return &m;
    return nullptr;
}

}  // namespace

bool IsExifMarker(const TJPEGMarker& Marker)
{
    return Marker.Code == 0xE1 && Marker.Data.size() >= sizeof ExifTag &&
           std::memcmp(Marker.Data.data(), ExifTag, sizeof ExifTag) == 0;
}

int TiffOrientation(const uint8_t* Tiff, size_t Size)
{
    const auto value = TTiffReader(Tiff, Size).Short(OrientationTag);
    return value && *value >= 1 && *value <= 8 ? int(*value) : 0;
}

int ExifOrientation(const TJPEGMarkers& Markers)
{
    const TJPEGMarker* exif = ExifOf(Markers);
    if (!exif)
        return 0;
    // IsExifMarker guarantees at least six bytes, so the subtraction cannot wrap; a remainder
    // under eight yields 0.
    return TiffOrientation(exif->Data.data() + sizeof ExifTag, exif->Data.size() - sizeof ExifTag);
}

std::optional<TJPEGDensity> ExifDensity(const TJPEGMarkers& Markers)
{
    const TJPEGMarker* exif = ExifOf(Markers);
    if (!exif)
        return std::nullopt;
    const TTiffReader tiff(exif->Data.data() + sizeof ExifTag, exif->Data.size() - sizeof ExifTag);
    const auto x = tiff.Rational(XResolutionTag), y = tiff.Rational(YResolutionTag);
    // EXIF's unit: 2 inches (its default), 3 centimetres; JFIF's: 1 inches, 2 centimetres.
    const uint16_t unit = tiff.Short(ResolutionUnitTag).value_or(2);
    if (!x || !y || (unit != 2 && unit != 3))
        return std::nullopt;
    const double rx = std::round(*x), ry = std::round(*y);
    // Checked after rounding, so 0.4 becomes 0 and is refused, while 65535.4 becomes 65535 and
    // still fits the 16-bit field.
    if (!(rx >= 1 && rx <= 65535 && ry >= 1 && ry <= 65535))
        return std::nullopt;
    // Subtracting one maps the units: 2 becomes 1, 3 becomes 2.
    return TJPEGDensity{uint8_t(unit - 1), uint16_t(rx), uint16_t(ry)};
}

TJPEGMarker MinimalExifMarker(int Orientation)
{
    TJPEGMarker m{0xE1, {}};
    m.Data.assign(ExifTag, ExifTag + sizeof ExifTag);
    const uint8_t tiff[] = {'M',  'M',  0, 42, 0, 0, 0, 8,  // header, first directory at 8
                            0,    1,                        // one entry
                            0x01, 0x12, 0, 3,  0, 0, 0, 1, 0, uint8_t(Orientation),
                            0,    0,    0, 0,  0, 0};  // no next directory
    m.Data.insert(m.Data.end(), tiff, tiff + sizeof tiff);
    return m;
}

std::optional<TJPEGMarker> ExifMarkerFromTiff(const uint8_t* Data, size_t Size)
{
    // Drops a tag that is already there, since it is added again below and a doubled one would
    // shift every TIFF offset.
    if (Size >= sizeof ExifTag && std::memcmp(Data, ExifTag, sizeof ExifTag) == 0) {
        Data += sizeof ExifTag;
        Size -= sizeof ExifTag;
    }
    if (Size < 8 || Size > MaxSegmentData - sizeof ExifTag ||
        !(std::memcmp(Data, "II*\0", 4) == 0 || std::memcmp(Data, "MM\0*", 4) == 0))
        return std::nullopt;
    TJPEGMarker m{0xE1, {}};
    m.Data.assign(ExifTag, ExifTag + sizeof ExifTag);
    m.Data.insert(m.Data.end(), Data, Data + Size);
    return m;
}
