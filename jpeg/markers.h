// A picture's metadata as its file carries it: the APPn segments (EXIF, XMP, IPTC, the ICC
// profile, ...) and the comments (COM), kept as bytes so that a new file made from the picture
// can carry them on exactly as they were. Keeping them needs no parsing of any of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct TJPEGMarker {
    uint8_t Code = 0;           // 0xE0..0xEF for APP0..APP15, 0xFE for COM
    std::vector<uint8_t> Data;  // the segment's bytes after its length field
};
using TJPEGMarkers = std::vector<TJPEGMarker>;

inline constexpr uint8_t JPEGMarkerCOM = 0xFE;

// The APPn and COM segments of a JPEG stream, in the file's order, read by the codec's own
// marker reader (only the header is read, nothing is decoded). Left out are the three segments
// that describe the encoding rather than the picture, which an encoder writes anew for the new
// file and which would be wrong copied from another: the JFIF header (APP0 "JFIF"), the Adobe
// colour-transform segment (APP14 "Adobe") and the multi-picture index (APP2 "MPF"), whose
// offsets point at pictures past the end of the main one that are not copied. Data that is not
// JPEG raises EJPEG as loading would. Facts, when given, receives what the header says of the
// picture's colours and density.
struct TJPEGHeaderFacts;
TJPEGMarkers ReadJPEGMarkers(const uint8_t* Data, size_t Size, TJPEGHeaderFacts* Facts = nullptr);

// The resolution a JFIF header gives: Unit 0 (only the pixels' aspect), 1 (dots per inch) or 2
// (dots per centimetre).
struct TJPEGDensity {
    uint8_t Unit = 0;
    uint16_t X = 1;
    uint16_t Y = 1;
    bool operator==(const TJPEGDensity&) const = default;
};

enum class TJPEGColour { Grey, Colour, Cmyk, Ycck, Other };

struct TJPEGHeaderFacts {
    TJPEGColour Colour = TJPEGColour::Colour;
    // An Adobe segment: a CMYK or YCCK picture's inks are stored inverted (255 - ink).
    bool Adobe = false;
    std::optional<TJPEGDensity> Density;  // the JFIF header's, when there is one
};

// The ICC profile the APP2 "ICC_PROFILE" segments carry, put together in their sequence order;
// empty when there is none or when the segments do not make one whole profile (a count that
// disagrees, a number missing or given twice).
std::vector<uint8_t> ICCProfileOf(const TJPEGMarkers& Markers);
bool IsICCMarker(const TJPEGMarker& Marker);
// Replaces the markers' ICC profile with this one (none when empty), in segments of at most 65519
// bytes where the old profile's first segment was, or else after the APP0 and APP1 segments.
void SetICCProfile(TJPEGMarkers& Markers, const std::vector<uint8_t>& Profile);

// The number of bytes the markers take in a file: each segment's marker, length and data.
int64_t MarkerBytes(const TJPEGMarkers& Markers);

// Whether a segment is one of the three that ReadJPEGMarkers leaves out.
bool IsEncodingMarker(uint8_t Code, const uint8_t* Data, size_t Size);
