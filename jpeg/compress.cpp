// Placeholder so the tree links while compression is being written.
#include "jpeg/codec.h"

void TJPEGImage::EnsureCompressed() { throw EInvalidGraphicOperation("not written yet"); }
void TJPEGImage::EncodeFromBitmap() { throw EInvalidGraphicOperation("not written yet"); }
