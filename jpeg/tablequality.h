// The quality a JPEG file's quantisation tables were scaled for, when they are the standard
// tables (those of the JPEG standard's annex K, which libjpeg and most encoders start from)
// scaled as libjpeg scales them for a quality from 1 to 100. A file written at quality Q by such
// an encoder has exactly those tables; compressing its pixels at Q again quantises them by the
// same steps and changes almost nothing, so the damage measured against quality dips there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// The quality, or none when the tables are not the scaled standard ones (another encoder's own
// tables, a file with more tables than luma and chroma) or the data is not JPEG. Only the header
// is read.
std::optional<int> ScaledTableQuality(const uint8_t* Data, size_t Size);
