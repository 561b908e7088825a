// Placeholder until decoding is written: the operations that need pixels say so.
#include "jpeg/codec.h"

TBitmap* TJPEGImage::DecodedBitmap() { throw EInvalidGraphicOperation("JPEG decoding is not available yet"); }
void TJPEGImage::ComputeScaledSize() { throw EInvalidGraphicOperation("JPEG decoding is not available yet"); }
