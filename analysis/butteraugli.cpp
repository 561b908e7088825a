// Butteraugli through libjxl's API (jxl/butteraugli.h, libjxl 0.7; removed in 0.9, then the
// build leaves it out and ButteraugliAvailable() says so).
//
// One call on a whole 12-megapixel picture runs on one core whatever parallel runner it is
// given (about 17 s and 2.7 GiB). The picture is therefore cut into tiles, each measured with
// 64 pixels of the picture around it on every side by a call of its own on its own API instance,
// on the job pool; with that much context the stitched map equals the whole picture's map
// (32 pixels are not enough: they leave differences of 0.06).
//
// The API has no blue-green-red input and aborts the process on a one-channel picture, so it is
// always given red, green, blue, grey as R = G = B.
//
// A call cannot be interrupted, so cancelling waits for the tiles under way: a tile of
// 320 x 320 pixels with its context (448 x 448) takes about 0.4 s on one core of a busy machine,
// and that is the bound in this stage. Smaller tiles would stop sooner but cost more: the context
// is measured for nothing, (448 / 320)^2 = 2 times the work already.
#include "analysis/butteraugli.h"

#include "analysis/jobs.h"
#include "platform/exceptions.h"

#include <algorithm>
#include <cmath>
#include <memory>

#if PELORANT_HAVE_BUTTERAUGLI
#include <jxl/butteraugli.h>
#endif

void TDistanceSums::Add(const TDistanceSums& o)
{
    Pixels += o.Pixels;
    Cubes += o.Cubes;
    Sixths += o.Sixths;
    Twelfths += o.Twelfths;
    Max = std::max(Max, o.Max);
}

void TDistanceSums::AddValue(double d)
{
    const double d3 = d * d * d;
    const double d6 = d3 * d3;
    Pixels += 1;
    Cubes += d3;
    Sixths += d6;
    Twelfths += d6 * d6;
    Max = std::max(Max, d);
}

double TDistanceSums::Norm3() const
{
    if (Pixels == 0)
        return 0;
    return (std::pow(Cubes / Pixels, 1.0 / 3) + std::pow(Sixths / Pixels, 1.0 / 6) +
            std::pow(Twelfths / Pixels, 1.0 / 12)) / 3.0;
}

namespace {

constexpr int32_t TileSize = 320;
constexpr float IntensityTarget = 80;  // nits: a common display, as butteraugli assumes

// The part [x0, x0 + w) x [y0, y0 + h) of a plane, as a plane of its own.
TPlane Region(const TPlane& p, int32_t x0, int32_t y0, int32_t w, int32_t h)
{
    TPlane r;
    r.Width = w;
    r.Height = h;
    r.Channels = p.Channels;
    r.Data.resize(size_t(w) * size_t(h) * size_t(p.Channels));
    for (int32_t y = 0; y < h; ++y)
        std::copy_n(p.Row(y0 + y) + size_t(x0) * size_t(p.Channels), size_t(w) * size_t(p.Channels), r.Row(y));
    return r;
}

#if PELORANT_HAVE_BUTTERAUGLI

// Owners of the API's two objects; a null from a create or compute call is an exception here.
struct ApiDeleter {
    void operator()(JxlButteraugliApi* api) const { JxlButteraugliApiDestroy(api); }
};
struct ResultDeleter {
    void operator()(JxlButteraugliResult* result) const { JxlButteraugliResultDestroy(result); }
};

std::vector<float> MapOf(const TPlane& source, const TPlane& distorted, double* libraryNorm3)
{
    std::unique_ptr<JxlButteraugliApi, ApiDeleter> api(JxlButteraugliApiCreate(nullptr));
    if (!api)
        Errors::RaiseOutOfMemory();
    JxlButteraugliApiSetIntensityTarget(api.get(), IntensityTarget);
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    std::unique_ptr<JxlButteraugliResult, ResultDeleter> result(JxlButteraugliCompute(
        api.get(), uint32_t(source.Width), uint32_t(source.Height), &format, source.Data.data(),
        source.Data.size(), &format, distorted.Data.data(), distorted.Data.size()));
    if (!result)
        throw EInvalidGraphicOperation("The butteraugli distance could not be computed for a " +
                                       std::to_string(source.Width) + " x " +
                                       std::to_string(source.Height) + " pixel picture");
    if (libraryNorm3)
        *libraryNorm3 = JxlButteraugliResultGetDistance(result.get(), 3.0f);
    const float* rows = nullptr;
    uint32_t stride = 0;
    JxlButteraugliResultGetDistmap(result.get(), &rows, &stride);
    std::vector<float> map(size_t(source.Width) * size_t(source.Height));
    for (int32_t y = 0; y < source.Height; ++y)
        std::copy_n(rows + size_t(y) * stride, size_t(source.Width), map.data() + size_t(y) * size_t(source.Width));
    return map;
}

#endif

}  // namespace

bool ButteraugliAvailable() { return PELORANT_HAVE_BUTTERAUGLI != 0; }

std::vector<float> ButteraugliMapOf(const TPlane& source, const TPlane& distorted, double* libraryNorm3)
{
#if PELORANT_HAVE_BUTTERAUGLI
    return MapOf(source, distorted, libraryNorm3);
#else
    (void)source;
    (void)distorted;
    (void)libraryNorm3;
    throw EInvalidGraphicOperation("Butteraugli is not available in this build");
#endif
}

std::optional<TButteraugliResult> ButteraugliCompare(const TPlane& source, const TPlane& distorted,
                                                     bool withMap, const TCancelFlag& cancel,
                                                     const TAnalysisProgress& progress)
{
    if (!ButteraugliAvailable() || source.Width < 8 || source.Height < 8)
        return std::nullopt;
    const int32_t width = source.Width, height = source.Height;
    const int32_t columns = (width + TileSize - 1) / TileSize;
    const int32_t rows = (height + TileSize - 1) / TileSize;
    TButteraugliResult out;
    if (withMap) {
        out.Map.Width = width;
        out.Map.Height = height;
        out.Map.Values.resize(size_t(width) * size_t(height));
    }
    std::vector<TDistanceSums> sums(size_t(columns) * size_t(rows));
    RunJobs(sums.size(), [&](size_t tile) {
        const int32_t cx = int32_t(tile % size_t(columns)) * TileSize;
        const int32_t cy = int32_t(tile / size_t(columns)) * TileSize;
        const int32_t cw = std::min(TileSize, width - cx), ch = std::min(TileSize, height - cy);
        const int32_t x0 = std::max(0, cx - ButteraugliContext), y0 = std::max(0, cy - ButteraugliContext);
        const int32_t x1 = std::min(width, cx + cw + ButteraugliContext);
        const int32_t y1 = std::min(height, cy + ch + ButteraugliContext);
        const std::vector<float> map = ButteraugliMapOf(Region(source, x0, y0, x1 - x0, y1 - y0),
                                                        Region(distorted, x0, y0, x1 - x0, y1 - y0));
        TDistanceSums& s = sums[tile];
        for (int32_t y = cy; y < cy + ch; ++y) {
            const float* in = map.data() + size_t(y - y0) * size_t(x1 - x0) + size_t(cx - x0);
            for (int32_t x = 0; x < cw; ++x)
                s.AddValue(in[x]);
            if (withMap)
                std::copy_n(in, size_t(cw), out.Map.Values.data() + size_t(y) * size_t(width) + size_t(cx));
        }
    }, cancel, progress);
    TDistanceSums total;
    for (const TDistanceSums& s : sums)
        total.Add(s);
    out.Norm3 = total.Norm3();
    out.Max = total.Max;
    return out;
}
