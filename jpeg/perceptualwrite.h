// The perceptual encoder's coefficients written as a JPEG file by the codec itself: its
// coefficient interface takes the quantised blocks and does the rest (optimised Huffman tables
// or the progressive scans, markers, file structure), so the file is as standard as any the codec
// writes from pixels.
#pragma once

#include "jpeg/jpeg.h"
#include "jpeg/perceptual/perceptual.h"

// Writes the picture to Stream from its position: the codec's JFIF header, then Markers (none:
// no more) as they are, the tables, and the scans; baseline with tables made for the picture's
// own symbols, or the codec's progressive script. Owner (none: no progress) receives the codec's
// progress and lends its cancel flag, as when the image compresses from pixels.
void WritePerceptualJPEG(const TQuantisedPicture& picture, bool progressive,
                         const TJPEGMarkers* markers, TStream& stream, TJPEGImage* owner = nullptr);
