// The preview of one region of the source, made as the whole preview is made (the same encoder
// and decoder settings) but from the region alone, so that what is on screen can change at once
// while the whole file follows. JPEG quantises every 8 x 8 block on its own, so a region cut on
// the grid of the largest MCU (16 pixels) and grown by one such MCU on every side (the chroma
// upsampling and the decoder's block smoothing read neighbouring blocks) decodes, inside the
// requested region, to exactly the pixels of the whole preview.
//
// One exception: a grey preview decoded accurately is dithered to 236 levels by error diffusion,
// which carries each pixel's error along the whole picture; no region can reproduce it, and
// RegionPreviewExact says so: the region step is skipped there, never shown approximately.
// Ordered dithering (the fast decoding) repeats every 16 pixels, which the grid keeps.
//
// Cancelling: a set cancel flag stops the codec at its next row, and the call then throws EAbort
// instead of returning what the codec had made so far; a cancelled call never returns pixels.
#pragma once

#include "jpeg/jpeg.h"

#include <QImage>
#include <QRect>

#include <atomic>
#include <cstdint>
#include <functional>

class TBitmap;

// The encoder's settings and quality as the main window's controls give them, and how the
// preview decodes: {{{progressive, grey, optimised, chroma}, quality}, fast, smoothing}.
struct TPreviewSettings : TJPEGEncoding {
    bool Fast = false;
    bool Smoothing = true;
};

// The grid the region is cut on and the margin it is grown by, in pixels.
inline constexpr int RegionGrid = 16;

// Whether a region preview with these settings equals the whole preview's pixels.
bool RegionPreviewExact(const TPreviewSettings& settings);

struct TRegionPreview {
    QRect Area;     // in the source's pixels: the region as cut (on the grid, with its margin)
    QImage Pixels;  // the decoded area, Area's size, as the whole preview's bitmap holds pixels
};

// The area a region is cut to for a picture of the given size.
QRect RegionArea(QRect region, QSize picture);
// Compresses and decodes the area of region (clipped to the source) with the settings. cancel,
// when given and set, stops it with EAbort.
TRegionPreview PreviewRegion(const TBitmap& source, QRect region, const TPreviewSettings& settings,
                             const std::atomic<bool>* cancel = nullptr);

// Called with the fraction done, 0 to 1 (the compression the first half, the decoding the
// second), on the thread that makes the preview, at the codec's own notifications.
using TPreviewProgress = std::function<void(double fraction)>;
// The whole preview with the same settings, as the main window makes it but in memory; bytes, when
// given, receives the size of the compressed file (what the main window's size read-out shows).
// cancel, when given and set, stops it with EAbort.
QImage PreviewWhole(const TBitmap& source, const TPreviewSettings& settings,
                    const std::atomic<bool>* cancel = nullptr, int64_t* bytes = nullptr,
                    const TPreviewProgress& progress = {});

// The pixels of rect (clipped to image) as an image of their own without copying them: a read-only
// image on image's rows that keeps them until its last copy goes (a screenful's copy costs a couple
// of milliseconds of a change's wait). Pixels with a colour table or narrower than a byte are
// copied.
QImage SharedPart(const QImage& image, QRect rect);

// The pixels of part (whose top left is origin in whole's coordinates) that differ from the same
// pixels of whole, by colour; pixels of part outside whole count as differing.
int64_t DifferingPixels(const QImage& part, QPoint origin, const QImage& whole);
