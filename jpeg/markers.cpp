// Reading a stream's metadata segments with the codec (jpeg_save_markers, then the header only).
// Writing them is part of compression (compress.cpp): jpeg_write_marker right after the encoder
// has written its own header, so the picture's bytes around them stay exactly the codec's.
#include "jpeg/markers.h"

#include "jpeg/codec.h"

#include <algorithm>
#include <cstring>

namespace {

bool StartsWith(const uint8_t* data, size_t size, const char* tag, size_t tagSize)
{
    return size >= tagSize && std::memcmp(data, tag, tagSize) == 0;
}

// The caller's bytes as a stream the codec's memory source reads where they lie, with no copy.
class TBorrowedBytes : public TCustomMemoryStream {
public:
    TBorrowedBytes(const uint8_t* data, size_t size)
    {
        memory_ = const_cast<uint8_t*>(data);  // only ever read
        size_ = int64_t(size);
    }
    int64_t Write(const void*, int64_t) override { return 0; }
};

}  // namespace

bool IsEncodingMarker(uint8_t Code, const uint8_t* Data, size_t Size)
{
    if (Code == JPEG_APP0)
        return StartsWith(Data, Size, "JFIF\0", 5);
    if (Code == JPEG_APP0 + 2)
        return StartsWith(Data, Size, "MPF\0", 4);
    if (Code == JPEG_APP0 + 14)
        return StartsWith(Data, Size, "Adobe", 5);
    return false;
}

int64_t MarkerBytes(const TJPEGMarkers& Markers)
{
    int64_t total = 0;
    for (const TJPEGMarker& m : Markers)
        total += 4 + int64_t(m.Data.size());
    return total;
}

TJPEGMarkers ReadJPEGMarkers(const uint8_t* Data, size_t Size, TJPEGHeaderFacts* Facts)
{
    TBorrowedBytes bytes(Data, Size);
    CodecContext ctx;
    SetUpDecompressor(ctx, nullptr, false);
    CodecReleaser releaser{ctx};
    j_decompress_ptr d = ctx.Decompressor();
    TCustomMemoryStream* source = &bytes;
    CodecCall(ctx, [d, source] {
        AttachMemorySource(d, *source);
        // 0xFFFF: every segment whole (a segment holds at most 65533 bytes).
        jpeg_save_markers(d, JPEG_COM, 0xFFFF);
        for (int n = 0; n < 16; ++n)
            jpeg_save_markers(d, JPEG_APP0 + n, 0xFFFF);
        jpeg_read_header(d, TRUE);
    });
    if (Facts) {
        Facts->Adobe = d->saw_Adobe_marker;
        switch (d->jpeg_color_space) {
        case JCS_GRAYSCALE:
            Facts->Colour = TJPEGColour::Grey;
            break;
        case JCS_YCbCr:
        case JCS_RGB:
            Facts->Colour = TJPEGColour::Colour;
            break;
        case JCS_CMYK:
            Facts->Colour = TJPEGColour::Cmyk;
            break;
        case JCS_YCCK:
            Facts->Colour = TJPEGColour::Ycck;
            break;
        default:
            Facts->Colour = TJPEGColour::Other;
            break;
        }
        // A zero density is no resolution at all; a reader that divides by it would fail.
        if (d->saw_JFIF_marker && d->X_density > 0 && d->Y_density > 0 && d->density_unit <= 2)
            Facts->Density = TJPEGDensity{d->density_unit, d->X_density, d->Y_density};
    }
    TJPEGMarkers markers;
    for (jpeg_saved_marker_ptr m = d->marker_list; m; m = m->next) {
        if (IsEncodingMarker(m->marker, m->data, m->data_length))
            continue;
        markers.push_back(
            {uint8_t(m->marker), std::vector<uint8_t>(m->data, m->data + m->data_length)});
    }
    return markers;
}

namespace {

// "ICC_PROFILE\0", then the segment's number (from 1) and the count of segments.
constexpr char ICCTag[] = "ICC_PROFILE";
constexpr size_t ICCHeader = sizeof ICCTag + 2;
constexpr size_t ICCChunk = 65533 - ICCHeader;

}  // namespace

bool IsICCMarker(const TJPEGMarker& Marker)
{
    return Marker.Code == JPEG_APP0 + 2 && Marker.Data.size() >= ICCHeader &&
           std::memcmp(Marker.Data.data(), ICCTag, sizeof ICCTag) == 0;
}

std::vector<uint8_t> ICCProfileOf(const TJPEGMarkers& Markers)
{
    std::vector<const TJPEGMarker*> parts;
    size_t count = 0;
    for (const TJPEGMarker& m : Markers) {
        if (!IsICCMarker(m))
            continue;
        const size_t number = m.Data[sizeof ICCTag], total = m.Data[sizeof ICCTag + 1];
        if (total == 0 || number == 0 || number > total || (count != 0 && total != count))
            return {};
        count = total;
        parts.resize(count, nullptr);
        if (parts[number - 1])
            return {};
        parts[number - 1] = &m;
    }
    std::vector<uint8_t> profile;
    for (const TJPEGMarker* m : parts) {
        if (!m)
            return {};
        profile.insert(profile.end(), m->Data.begin() + ICCHeader, m->Data.end());
    }
    return profile;
}

void SetICCProfile(TJPEGMarkers& Markers, const std::vector<uint8_t>& Profile)
{
    size_t at = 0;
    while (at < Markers.size() && Markers[at].Code <= JPEG_APP0 + 1 && !IsICCMarker(Markers[at]))
        ++at;
    for (size_t i = 0; i < Markers.size(); ++i)
        if (IsICCMarker(Markers[i])) {
            at = i;
            break;
        }
    TJPEGMarkers segments;
    const size_t total = (Profile.size() + ICCChunk - 1) / ICCChunk;
    // More than 255 segments cannot be numbered: such a profile (over 16 MB) is left out.
    for (size_t n = 0; total <= 255 && n < total; ++n) {
        TJPEGMarker m{uint8_t(JPEG_APP0 + 2), {}};
        m.Data.assign(ICCTag, ICCTag + sizeof ICCTag);
        m.Data.push_back(uint8_t(n + 1));
        m.Data.push_back(uint8_t(total));
        const size_t from = n * ICCChunk, to = std::min(Profile.size(), from + ICCChunk);
        m.Data.insert(m.Data.end(), Profile.begin() + ptrdiff_t(from),
                      Profile.begin() + ptrdiff_t(to));
        segments.push_back(std::move(m));
    }
    TJPEGMarkers result;
    for (size_t i = 0; i <= Markers.size(); ++i) {
        if (i == at)
            result.insert(result.end(), segments.begin(), segments.end());
        if (i < Markers.size() && !IsICCMarker(Markers[i]))
            result.push_back(Markers[i]);
    }
    Markers = std::move(result);
}
