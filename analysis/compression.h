// Compression as Save As does it, for the engine's tasks. Internal to analysis/. (The checks of a
// source, and its threads, are TAnalysisCall's in analysis/budget.h: every entry point holds one.)
#pragma once

#include "analysis/analysis.h"
#include "platform/graphics.h"

#include <cstdint>
#include <memory>

class TJPEGImage;

// The source as a 24-bit bitmap: the same pixels shared when it already is one, else one copy
// converted here, so that no task converts (copies) it again.
std::unique_ptr<TBitmap> Source24(const TBitmap& source);

// A picture compressed at one quality with the options, by TJPEGImage exactly as Save As does;
// the image holds the bytes (Shared()->Data). source24 is shared, never copied. Cancel stops
// the encode at its next row (EAbort).
std::unique_ptr<TJPEGImage> CompressedAt(const TBitmap& source24, const TAnalysisOptions& options,
                                         int quality, const TCancelFlag& cancel);
// Its compressed length in bytes.
int64_t CompressedBytes(TJPEGImage& image);
// The image's bytes decoded for measuring (DecodeForMeasuring: full size, the accurate DCT, grey
// as R = G = B with no dither), whatever the preview's display options.
std::unique_ptr<TBitmap> DecodedOf(TJPEGImage& image, const TCancelFlag& cancel);

// Counts one butteraugli comparison of this many pixels into AnalysisWorkDone().
void CountButteraugliWork(int64_t pixels);
