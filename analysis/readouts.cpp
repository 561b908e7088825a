// The read-outs of one decoded quality against its source.
#include "analysis/butteraugli.h"
#include "analysis/budget.h"
#include "analysis/compression.h"
#include "analysis/similarity.h"
#include "jpeg/jpeg.h"

// Measures a decoded picture against its source: file size, PSNR and SSIM first, then the
// butteraugli distance where that is available. One entry point takes a picture already decoded
// with its byte count; the other makes both by encoding the source at a quality, then hands them
// to the first. Both expect the decoded picture to come from the same options, since the grey
// setting decides how the two are compared.
TReadouts MeasureReadouts(const TBitmap& source, const TBitmap& decoded,
                          const TAnalysisOptions& options, int quality, int64_t bytes, bool withMap,
                          const TCancelFlag& cancel, const TAnalysisProgress& progress)
{
    const TAnalysisCall call(source, options.Encoder);
    TReadouts r;
    r.Quality = quality;
    r.Bytes = bytes;
    // Converted to double before multiplying, so a large picture's pixel count cannot overflow an
    // int: 100000 bytes at 1000 by 800 give 1.0.
    r.BitsPerPixel = double(bytes) * 8.0 / (double(source.GetWidth()) * double(source.GetHeight()));

    // PSNR and SSIM are a small part of the time next to butteraugli.
    const bool distance = ButteraugliAvailable();
    const double similarityShare = distance ? 0.1 : 1.0;
    const TSimilarity similarity =
        MeasureSimilarity(source, decoded, options, cancel, [&](double f) {
            if (progress)
                progress(f * similarityShare);
        });
    r.PsnrLuma = similarity.PsnrLuma;
    r.PsnrRgb = similarity.PsnrRgb;
    r.Ssim = similarity.Ssim;
    // Without butteraugli its fields and the map keep their initial values.
    if (!distance)
        return r;

    TPlane sourceRgb = RgbPlaneOf(source, cancel);
    TPlane decodedRgb = RgbPlaneOf(decoded, cancel);
    if (options.Grayscale) {
        // Grey is compared as grey: the source's luma against the decoded luma, as R = G = B.
        sourceRgb = RgbFromLuma(LumaPlaneOf(sourceRgb, cancel), cancel);
        decodedRgb = RgbFromLuma(LumaPlaneOf(decodedRgb, cancel), cancel);
    }
    // Progress carries on where similarity stopped: halfway through, 0.1 + 0.9 * 0.5 reports 0.55.
    auto result = ButteraugliCompare(sourceRgb, decodedRgb, withMap, cancel, [&](double f) {
        if (progress)
            progress(similarityShare + (1.0 - similarityShare) * f);
    });
    // An empty result still returns the similarity figures.
    if (result) {
        r.Butteraugli3Norm = result->Norm3;
        r.ButteraugliMax = result->Max;
        r.Map = std::move(result->Map);
    }
    return r;
}

TReadouts MeasureReadoutsAt(const TBitmap& source, const TAnalysisOptions& options, int quality,
                            bool withMap, const TCancelFlag& cancel,
                            const TAnalysisProgress& progress)
{
    const TAnalysisCall call(source, options.Encoder);
    std::unique_ptr<TBitmap> decoded;
    int64_t bytes = 0;
    {
        // The 24-bit copy and the compressed image live only in this block, so their memory is
        // freed before the measuring starts.
        const std::unique_ptr<TBitmap> source24 = Source24(source);
        const std::unique_ptr<TJPEGImage> image = CompressedAt(*source24, options, quality, cancel);
        bytes = CompressedBytes(*image);
        decoded = DecodedOf(*image, cancel);
    }
    // Progress covers the measuring alone; the encode and decode above report none.
    return MeasureReadouts(source, *decoded, options, quality, bytes, withMap, cancel, progress);
}
