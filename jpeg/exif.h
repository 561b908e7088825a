// The few EXIF facts a new file made from a picture must keep to look like it: the orientation
// (which way up it is shown) and the resolution. EXIF is a TIFF structure; only its first
// directory is read, every offset checked against the bytes there are, so damaged or hostile
// data gives "none", never a read out of bounds. Writing makes the smallest EXIF segment that
// carries an orientation, for a file whose other metadata is left out or that had no EXIF.
#pragma once

#include "jpeg/markers.h"

#include <cstddef>
#include <cstdint>
#include <optional>

// "Exif\0\0", the start of an APP1 segment's data that holds EXIF.
bool IsExifMarker(const TJPEGMarker& Marker);

// The orientation tag (1 to 8) of a TIFF structure ("II*\0" or "MM\0*" first); 0 when it has
// none or the structure is damaged.
int TiffOrientation(const uint8_t* Tiff, size_t Size);
// The same from the markers' EXIF segment.
int ExifOrientation(const TJPEGMarkers& Markers);
// The resolution the markers' EXIF segment gives (XResolution, YResolution, ResolutionUnit), as
// a JFIF header would say it; none when it gives none that fits one.
std::optional<TJPEGDensity> ExifDensity(const TJPEGMarkers& Markers);

// An APP1 segment with EXIF holding the orientation alone.
TJPEGMarker MinimalExifMarker(int Orientation);
// An APP1 segment with the EXIF of another format's file (PNG's eXIf, WebP's EXIF chunk: a TIFF
// structure, possibly with "Exif\0\0" before it); none when it does not fit one segment or is no
// TIFF structure.
std::optional<TJPEGMarker> ExifMarkerFromTiff(const uint8_t* Data, size_t Size);
