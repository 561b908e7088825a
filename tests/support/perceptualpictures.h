// Pictures made in code that stress an encoder in different ways, for the encoder's own tests
// and the analysis's: a flat colour, a smooth gradient (banding shows), noise (everything is
// texture), black text on white (sharp edges on a flat ground), and saturated colour patches
// with hard edges (colour ringing shows); a photo's grain over a gradient (a photo, as the
// perceptual encoder tells pictures apart).
#pragma once

#include <QImage>

#include <string>

namespace testsupport {

enum class PictureKind { Flat, Gradient, Noise, Text, SaturatedEdges, Grain };

const char* NameOf(PictureKind kind);
// A 24-bit (blue, green, red) picture of the kind, the same for the same size.
QImage PictureOfKind(PictureKind kind, int width, int height);

}  // namespace testsupport
