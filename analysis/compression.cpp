#include "analysis/compression.h"

#include "analysis/jobs.h"
#include "jpeg/jpeg.h"

#include <algorithm>
#include <atomic>

namespace {

// AnalysisWorkDone's counts, added to from every engine thread.
std::atomic<int64_t> Encodes{0}, EncodedPixels{0}, ButteraugliCalls{0}, ButteraugliPixels{0};

}  // namespace

TAnalysisWork AnalysisWorkDone()
{
    return {Encodes.load(), EncodedPixels.load(), ButteraugliCalls.load(),
            ButteraugliPixels.load()};
}

void CountButteraugliWork(int64_t pixels)
{
    ButteraugliCalls.fetch_add(1, std::memory_order_relaxed);
    ButteraugliPixels.fetch_add(pixels, std::memory_order_relaxed);
}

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
    // The options first: the grey setter drops the image's bitmap on a change.
    image->SetEncoding({options, quality});
    // The perceptual encoder on the threads this call leaves idle (its bytes are the same on any
    // number); the codec's encoder runs on one whatever this says.
    image->EncoderThreads = int(EncodeThreads());
    // The image takes a bitmap to assign from; this one only shares source24's pixels.
    TBitmap pixels;
    pixels.Assign(source24);
    image->Assign(&pixels);
    image->EnsureCompressed();
    Encodes.fetch_add(1, std::memory_order_relaxed);
    EncodedPixels.fetch_add(int64_t(source24.GetWidth()) * source24.GetHeight(),
                            std::memory_order_relaxed);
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
