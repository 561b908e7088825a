/*
 * Takes JPEG files apart at their marker segments and builds new ones with metadata added or
 * removed. One walk from SOI to the first SOS records each segment with its byte range, and the
 * listing, inserting and stripping functions all work from that record. Bytes from SOS onwards are
 * never parsed, only copied. A file that breaks the expected layout before SOS raises
 * std::runtime_error. The sample set supplies segments to insert.
 */
#include "tests/support/jpegsegments.h"

#include <stdexcept>

namespace testsupport {

namespace {

// The three vectors run in parallel: entry i of each describes the same segment, and the offsets
// refer to the file that was split.
struct Split {
    size_t headerEnd = 2;  // after SOI, and after a JFIF APP0 right behind it
    std::vector<Segment> segments;
    std::vector<size_t> starts, ends;  // byte ranges of the segments (marker included)
    size_t scanStart = 0;              // where SOS begins
};

bool IsJfif(const Segment& s)
{
    // The size is tested first so that the range stays inside the data. The explicit length 5
    // keeps the closing zero, which a plain literal would lose.
    return s.Code == 0xE0 && s.Data.size() >= 5 &&
           std::string(s.Data.begin(), s.Data.begin() + 5) == std::string("JFIF\0", 5);
}

// APP0 to APP15, and the comment marker 0xFE.
bool IsMetadata(uint8_t code) { return (code >= 0xE0 && code <= 0xEF) || code == 0xFE; }

Split SplitFile(const std::vector<uint8_t>& f)
{
    if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8)
        throw std::runtime_error("no SOI");
    Split s;
    size_t p = 2;
    for (;;) {
        // Marker and length take four bytes, which must all be there before they are read. A file
        // without SOS ends here too, once the walk runs out of bytes.
        if (p + 4 > f.size() || f[p] != 0xFF)
            throw std::runtime_error("malformed segment at " + std::to_string(p));
        const uint8_t code = f[p + 1];
        if (code == 0xDA) {
            s.scanStart = p;
            return s;
        }
        // The length is big-endian and counts its own two bytes but not the marker: 00 10 means 14
        // data bytes, with the next segment 18 bytes after this one's start.
        const size_t length = size_t(f[p + 2]) << 8 | f[p + 3];
        if (length < 2 || p + 2 + length > f.size())
            throw std::runtime_error("bad segment length at " + std::to_string(p));
        Segment seg{
            code, std::vector<uint8_t>(f.begin() + long(p + 4), f.begin() + long(p + 2 + length))};
        // Only the first segment can move the insertion point; a JFIF block further on is treated
        // like any other APP0.
        if (s.segments.empty() && IsJfif(seg))
            s.headerEnd = p + 2 + length;
        s.starts.push_back(p);
        s.ends.push_back(p + 2 + length);
        s.segments.push_back(std::move(seg));
        p += 2 + length;
    }
}

void Append(std::vector<uint8_t>& out, const Segment& s)
{
    // The length includes its own two bytes and must fit in 16 bits, so data may be at most 65533
    // bytes. 614 bytes give 616, written as 02 68.
    const size_t length = s.Data.size() + 2;
    out.insert(out.end(), {0xFF, s.Code, uint8_t(length >> 8), uint8_t(length & 0xFF)});
    out.insert(out.end(), s.Data.begin(), s.Data.end());
}

std::vector<uint8_t> Bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace

std::vector<Segment> HeaderSegments(const std::vector<uint8_t>& jpeg)
{
    return SplitFile(jpeg).segments;
}

std::vector<Segment> MetadataSegments(const std::vector<uint8_t>& jpeg)
{
    std::vector<Segment> out;
    for (const Segment& s : HeaderSegments(jpeg))
        if (IsMetadata(s.Code))
            out.push_back(s);
    return out;
}

std::vector<uint8_t> InsertAfterHeader(const std::vector<uint8_t>& jpeg,
                                       const std::vector<Segment>& segments)
{
    const Split s = SplitFile(jpeg);
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + long(s.headerEnd));
    for (const Segment& seg : segments)
        Append(out, seg);
    // The rest follows unchanged, so the new segments stand before any metadata already there.
    out.insert(out.end(), jpeg.begin() + long(s.headerEnd), jpeg.end());
    return out;
}

std::vector<uint8_t> WithoutMetadata(const std::vector<uint8_t>& jpeg)
{
    const Split s = SplitFile(jpeg);
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    for (size_t i = 0; i < s.segments.size(); ++i) {
        // A leading JFIF block stays although its code is in the metadata range. Every other APPn
        // goes, APP14 included.
        const bool keep = !IsMetadata(s.segments[i].Code) || (i == 0 && IsJfif(s.segments[i]));
        if (keep)
            out.insert(out.end(), jpeg.begin() + long(s.starts[i]), jpeg.begin() + long(s.ends[i]));
    }
    out.insert(out.end(), jpeg.begin() + long(s.scanStart), jpeg.end());
    return out;
}

std::vector<Segment> SampleMetadata()
{
    // EXIF, big-endian TIFF header with one IFD entry: Orientation (0x0112), SHORT, 1, value 6.
    std::vector<uint8_t> exif = Bytes(std::string(
        "Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 32));
    // The ICC profile in two chunks ("ICC_PROFILE\0", sequence number, count, then bytes).
    std::vector<uint8_t> icc1 = Bytes(std::string("ICC_PROFILE\0\x01\x02", 14));
    std::vector<uint8_t> icc2 = Bytes(std::string("ICC_PROFILE\0\x02\x02", 14));
    // The two chunks carry different patterns, so swapping them shows. At 614 bytes each, they
    // also need the high byte of the length field.
    for (int i = 0; i < 600; ++i) {
        icc1.push_back(uint8_t(i * 7));
        icc2.push_back(uint8_t(255 - i));
    }
    const std::string xmpText = std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                                "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";
    // The explicit length is needed because the text contains zeros, at which a plain literal
    // would end.
    std::vector<uint8_t> iptc =
        Bytes(std::string("Photoshop 3.0\08BIM\x04\x04\0\0\0\0\0\x07\x1c\x02\x78\0\x03"
                          "Sky",
                          34));
    std::vector<uint8_t> comment;
    // Every byte value occurs, including 0 and 0xFF, so code that stops at a zero or takes data
    // for a marker is caught.
    for (int i = 0; i < 256; ++i)
        comment.push_back(uint8_t(i));
    // EXIF and XMP share the code 0xE1 and differ only in their opening bytes, so the code alone
    // does not identify a segment.
    return {{0xE1, exif},           {0xE2, icc1}, {0xE2, icc2},
            {0xE1, Bytes(xmpText)}, {0xED, iptc}, {0xFE, comment}};
}

}  // namespace testsupport
