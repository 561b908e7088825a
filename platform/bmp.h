// Windows bitmap files (.bmp): reading with every guard a hostile file needs, and writing.
#pragma once

#include "platform/streams.h"

#include <QImage>

// Reads one bitmap file from the stream's position. Paletted files (1, 4 and 8 bits) give
// Format_Indexed8 with their colour table, 24-bit files Format_BGR888, 16 and 32-bit files
// Format_RGB32 (Format_ARGB32 with an alpha mask). Every pixel of the result is defined.
// Raises EInvalidGraphic "Bitmap image is not valid" for anything it cannot read safely.
QImage ReadBmp(TStream& stream);

// Writes the picture as a bitmap file: 8-bit with its colour table for Format_Indexed8,
// 24-bit for Format_BGR888, 32-bit otherwise; bottom-up rows as usual.
void WriteBmp(TStream& stream, const QImage& image);
