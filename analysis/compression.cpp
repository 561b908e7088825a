#include "analysis/compression.h"

#include "analysis/jobs.h"
#include "jpeg/jpeg.h"

#include <algorithm>
#include <unistd.h>

std::unique_ptr<TBitmap> Source24(const TBitmap& source)
{
    auto shared = std::make_unique<TBitmap>();
    shared->Assign(source);  // the pixels shared by reference count
    if (shared->PixelFormat() != TPixelFormat::pf24bit)
        shared->SetPixelFormat(TPixelFormat::pf24bit);
    return shared;
}

std::unique_ptr<TJPEGImage> CompressedAt(const TBitmap& source24, const TAnalysisOptions& options,
                                         int quality, const TCancelFlag& cancel)
{
    auto image = std::make_unique<TJPEGImage>();
    image->SetCancelFlag(&cancel.Flag());
    // The options first: the setters drop the image's bitmap on a change.
    image->SetGrayscale(options.Grayscale);
    image->Progressive = options.Progressive;
    image->OptimizeCoding = options.OptimizeCoding;
    image->ChromaSubsampling = options.Chroma;
    image->Quality = uint8_t(std::clamp(quality, 1, 100));
    // The image takes a bitmap to assign from; this one only shares source24's pixels.
    TBitmap pixels;
    pixels.Assign(source24);
    image->Assign(&pixels);
    image->EnsureCompressed();
    // A cancelled encode returns normally with no data (jpeg/jpeg.h): the cancel is raised here.
    ThrowIfCancelled(cancel);
    return image;
}

int64_t CompressedBytes(TJPEGImage& image)
{
    return image.Shared()->Data ? image.Shared()->Data->Size() : 0;
}

std::unique_ptr<TBitmap> DecodedOf(TJPEGImage& image, const TCancelFlag& cancel)
{
    std::unique_ptr<TBitmap> decoded = DecodeForMeasuring(image, &cancel.Flag());
    ThrowIfCancelled(cancel);
    return decoded;
}

int64_t AnalysisPixelLimit()
{
    // What one pixel of the source costs at most while a call runs: the source and the decoded
    // picture as red, green, blue planes (3 + 3 bytes) with their luma (1 + 1), the distance map
    // (4), and a 24-bit copy of a source of another depth (3); each encode task holds at most
    // the codec's coefficients of a progressive picture (3 bytes) and its output (up to 3 bytes
    // at quality 100). Butteraugli's working memory is bounded by its tiles, not by the picture.
    const int64_t perPixel = 15 + int64_t(AnalysisThreads()) * 6;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    const int64_t memory = pages > 0 && pageSize > 0 ? int64_t(pages) * pageSize : int64_t(4) << 30;
    // Half the machine's memory, and never more than a bitmap may hold at all.
    return std::min(MaxBitmapPixels, memory / 2 / perPixel);
}

void CheckAnalysisSource(const TBitmap& source)
{
    const int64_t pixels = int64_t(source.GetWidth()) * source.GetHeight();
    if (pixels == 0)
        throw EInvalidGraphicOperation("There is no picture to analyse");
    if (pixels > AnalysisPixelLimit())
        throw EOutOfMemory(PixelLimitMessage(pixels));
}

std::string PixelLimitMessage(int64_t pixels)
{
    return "The picture has " + std::to_string(pixels) +
           " pixels; this machine's memory allows the analysis at most " +
           std::to_string(AnalysisPixelLimit());
}
