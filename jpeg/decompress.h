// Decoding internals shared by the image object and the tests: the decoder set-up and the two
// conversions between the codec's colour map and logical palettes. Internal to jpeg/.
#pragma once

#include "jpeg/codec.h"

// Creates the decoder in ctx, reads the header of image's data and applies the image's decoding
// options. On return the caller owns the codec object (ReleaseCodec); on failure it is already
// destroyed. An image without data is decoded as empty data (EJPEG with JERR_INPUT_EMPTY).
void SetUpDecoder(TJPEGImage& image, CodecContext& ctx);

// A new palette holding the decoder's current colour map; the caller owns it.
HPALETTE PaletteFromColormap(j_decompress_ptr cinfo);
// Makes the palette's colours (at most its first 256) the decoder's colour map; nothing changes
// for a palette without entries. The handle stays the caller's.
void ColormapFromPalette(j_decompress_ptr cinfo, HPALETTE palette);

// Bounds against hostile headers, generous enough for a real 100-megapixel photo.
// A picture whose full size exceeds MaxBitmapPixels (platform/picturelimits.h), whose decoded
// size exceeds the picture budget MaxPicturePixels(), or whose bitmap would exceed
// MaxBitmapBytes, is refused with EJPEG(JERR_IMAGE_TOO_BIG) before anything is allocated.
// The codec's own memory is capped at DecoderMemoryLimit: a 100-megapixel progressive photo with
// full-resolution colour (3 x 2 bytes per coefficient) needs 600 MB of coefficients, four
// channels 800 MB; above the cap the codec fails at once with JERR_NO_BACKING_STORE.
// A file of more than DecoderMaxScans scans stops with EInvalidGraphic (the standard
// progressions have about 10; legitimate files stay far below 100).
// Compressed data beyond MaxCompressedBytes is refused with EJPEG(JERR_IMAGE_TOO_BIG) before a
// byte of it is read: a 150-megapixel photo at quality 100 takes about 100 MB.
inline constexpr long DecoderMemoryLimit = 1L << 30;
inline constexpr int64_t MaxCompressedBytes = int64_t(256) << 20;
inline constexpr int DecoderMaxScans = 100;
