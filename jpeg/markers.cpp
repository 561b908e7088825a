// Reading a stream's metadata segments with the codec (jpeg_save_markers, then the header only).
// Writing them is part of compression (compress.cpp): jpeg_write_marker right after the encoder
// has written its own header, so the picture's bytes around them stay exactly the codec's.
#include "jpeg/markers.h"

#include "jpeg/codec.h"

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

TJPEGMarkers ReadJPEGMarkers(const uint8_t* Data, size_t Size)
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
    TJPEGMarkers markers;
    for (jpeg_saved_marker_ptr m = d->marker_list; m; m = m->next) {
        if (IsEncodingMarker(m->marker, m->data, m->data_length))
            continue;
        markers.push_back(
            {uint8_t(m->marker), std::vector<uint8_t>(m->data, m->data + m->data_length)});
    }
    return markers;
}
