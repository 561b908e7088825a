// How large a picture may be: what one bitmap may allocate, and the budget of one picture from
// opening to preview. Its own header, as both the bitmap class (platform/graphics.h) and the
// readers that check a file's header before anything is allocated (platform/bmp.cpp, jpeg/) need
// them, and the readers need nothing else of the bitmap class.
#pragma once

#include <cstdint>

// Limits of what a bitmap may allocate: generous enough for a real 100-megapixel photo at
// 32 bits, small enough that a hostile header cannot take the machine's memory.
inline constexpr int64_t MaxBitmapPixels = int64_t(1) << 28;  // 268 million pixels
inline constexpr int64_t MaxBitmapBytes = int64_t(1) << 30;   // 1 GiB of pixel storage

// The budget of one picture from opening to preview. Per pixel the chain holds the source bitmap
// (at most 4 bytes), the 24-bit copy that compression reads (3), the compressed preview (at most
// about 3 at quality 100), the codec's coefficients while it reads a progressive preview back
// (3, colour at a quarter of the resolution) and the decoded preview (3). The budget is half the
// machine's memory, and never more than 3 GiB, so on a large machine a picture may have
// 201 million pixels (a 150-megapixel photo opens) and a header of 16383 x 16383 is refused.
inline constexpr int64_t PictureChainBytesPerPixel = 16;
inline constexpr int64_t MaxPictureBudgetBytes = int64_t(3) << 30;
// The pixel limit for a machine with this much memory, and for this machine (sysconf's count of
// physical pages, read once). Readers check it from the header before they allocate anything.
int64_t PicturePixelLimit(int64_t physicalMemoryBytes);
int64_t MaxPicturePixels();
