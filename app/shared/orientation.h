// A picture turned the way its orientation (EXIF's numbers, 1 to 8) says it is shown, and back.
// The window shows every source upright; a file written from it stores the pixels as the source
// stored them, with the source's orientation tag, so that it shows upright wherever the source
// did. Both turns are exact: pixels are moved, never resampled, and the format (with an 8-bit
// picture's colour table) stays.
#pragma once

#include <QImage>

// The stored picture as it is shown. Orientations outside 2 to 8 leave it as it is.
QImage Upright(const QImage& Stored, int Orientation);
// The shown picture as the orientation stores it: Upright undone.
QImage AsStored(const QImage& Shown, int Orientation);
