// The source picture read from a file, one way for every surface: the window's Open and Scale and
// the command line read a file alike.
#pragma once

#include "jpeg/jpeg.h"
#include "platform/graphics.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Loads the file into the picture: a name that IsBitmapFileName calls a bitmap through the
// picture's own formats, any other as JPEG data decoded at the scale step (0 for full size) into
// the picture's bitmap, in the depth given or else the images' default (JPEGDefaults). Raises the
// reader's exception when the file cannot be read.
void LoadSourcePicture(TPicture& Picture, const std::string& FileName, uint8_t ScaleStep,
                       std::optional<TJPEGPixelFormat> Depth = std::nullopt);

// The file at full size and 24 bits as a bitmap of its own, as the analysis takes it.
std::unique_ptr<TBitmap> LoadSourceBitmap(const std::string& FileName);
