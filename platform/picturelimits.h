// How large a picture may be: what one bitmap may allocate, and the budget of one picture from
// opening to preview. Its own header, as both the bitmap class (platform/graphics.h) and the
// readers that check a file's header before anything is allocated (platform/bmp.cpp, jpeg/) need
// them, and the readers need nothing else of the bitmap class.
#pragma once

#include <cstdint>
#include <string>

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

// Limits a service sets below the machine's (`--max-pixels`, `--max-memory` and their
// environment variables): the pixels a picture may have, and the memory one picture may take,
// which bounds its pixels at PictureChainBytesPerPixel and the analysis's budget
// (analysis/budget.cpp). Each keeps the name it was given by ("--max-pixels",
// "PELORANT_MAX_PIXELS") for the refusal's words; 0 leaves that limit to the machine. Set before
// the first picture is read, as the readers check them from any thread.
void SetPixelLimit(int64_t pixels, const char* givenBy);
void SetMemoryLimit(int64_t bytes, const char* givenBy);
int64_t PixelLimitSet();
int64_t MemoryLimitSet();
const char* MemoryLimitGivenBy();
// Why a picture of width x height is over a set limit, in words for the reader's refusal ("3000 x
// 3000 pixels, more than the 1000000 that --max-pixels allows"); empty when it is within them.
// The readers ask it from the header, before anything is decoded.
std::string SetLimitExcess(int64_t width, int64_t height);
