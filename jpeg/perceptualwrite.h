// The perceptual encoder's coefficients written as a JPEG file by the codec itself: its
// coefficient interface takes the quantised blocks and does the rest (optimised Huffman tables
// or the progressive scans, markers, file structure), so the file is as standard as any the codec
// writes from pixels. Internal to jpeg/.
#pragma once

#include "jpeg/codec.h"
#include "jpeg/perceptual/perceptual.h"

#include <optional>

// Writes the picture through ctx's compressor, whose destination is attached: the codec's JFIF
// header (with Density, when given), then Markers (none: no more) as they are, the tables and
// the scans; baseline with tables made for the picture's own symbols, or the codec's progressive
// script. The work outside the codec (the baseline tables' symbol counts, the blocks' copy into
// the codec's arrays) runs on `threads` threads; the bytes do not depend on them.
// codecStatistics: the baseline tables from the codec's own statistics pass rather than the
// counts (slower, the same file: the test that shows it writes both).
void WritePerceptualJPEG(CodecContext& ctx, const TQuantisedPicture& picture, bool progressive,
                         const TJPEGMarkers* markers, const std::optional<TJPEGDensity>& density,
                         int threads = 1, bool codecStatistics = false);
