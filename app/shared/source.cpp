/*
 * Reads a picture file by one of two routes, chosen from its name, and can hand the result over as
 * a bitmap that outlives the picture it was read into.
 */
#include "app/shared/source.h"

#include "app/shared/commandrules.h"

void LoadSourcePicture(TPicture& Picture, const std::string& FileName, uint8_t ScaleStep,
                       std::optional<TJPEGPixelFormat> Depth)
{
    // ScaleStep and Depth don't reach this branch; they affect JPEG decoding only.
    if (IsBitmapFileName(FileName)) {
        Picture.LoadFromFile(FileName);
    } else {
        auto jpeg = std::make_unique<TJPEGImage>();
        jpeg->SetScaleStep(ScaleStep);
        if (Depth)
            jpeg->SetOutputDepth(*Depth);
        jpeg->LoadFromFile(FileName);
        Picture.Bitmap()->Assign(jpeg.get());
    }
}

std::unique_ptr<TBitmap> LoadSourceBitmap(const std::string& FileName)
{
    TPicture picture;
    LoadSourcePicture(picture, FileName, 0, od24Bit);
    auto source = std::make_unique<TBitmap>();
    // Shares the pixels with the picture's bitmap, which goes with the picture.
    source->Assign(picture.Bitmap());
    return source;
}
