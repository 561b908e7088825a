// A JPEG file's segments read by hand, independently of the codec: what the metadata tests
// compare with. Only the segments before the scan (SOI up to SOS) are split; the rest is kept
// as one tail of bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct Segment {
    uint8_t Code = 0;           // the byte after 0xFF
    std::vector<uint8_t> Data;  // after the length field
    bool operator==(const Segment&) const = default;
};

// The segments between SOI and SOS, in order; raises std::runtime_error on a malformed file.
std::vector<Segment> HeaderSegments(const std::vector<uint8_t>& jpeg);
// The APPn and COM segments among them.
std::vector<Segment> MetadataSegments(const std::vector<uint8_t>& jpeg);
// The file with the given segments inserted after SOI and, when the file has one right after
// SOI, its JFIF APP0 header: where an encoder writes markers it is handed.
std::vector<uint8_t> InsertAfterHeader(const std::vector<uint8_t>& jpeg,
                                       const std::vector<Segment>& segments);
// The file without its APPn and COM segments other than a JFIF header right after SOI.
std::vector<uint8_t> WithoutMetadata(const std::vector<uint8_t>& jpeg);

// Metadata as a photo carries it: an EXIF segment with an orientation tag, an ICC profile in
// two chunks, XMP, IPTC (Photoshop APP13) and a comment, with bytes of every value 0..255.
std::vector<Segment> SampleMetadata();

}  // namespace testsupport
