// PSNR and SSIM are written here: no small Debian library computes SSIM (libvmaf is not
// packaged; OpenCV's quality module pulls hundreds of megabytes), and PSNR is a few lines.
#include "analysis/similarity.h"

#include "analysis/jobs.h"
#include "platform/exceptions.h"
#include "platform/graphics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>

namespace {

constexpr int Radius = 5;  // int(3.5 * sigma + 0.5) for sigma 1.5: an 11-tap window
constexpr double Sigma = 1.5;

std::array<double, 2 * Radius + 1> GaussianWeights()
{
    std::array<double, 2 * Radius + 1> w{};
    double sum = 0;
    for (int k = -Radius; k <= Radius; ++k)
        sum += w[size_t(k + Radius)] = std::exp(-0.5 * k * k / (Sigma * Sigma));
    for (double& v : w)
        v /= sum;
    return w;
}

// Index i mirrored into [0, n): -1 -> 0, -2 -> 1, n -> n - 1 (repeatedly for tiny planes).
int32_t Mirror(int32_t i, int32_t n)
{
    for (;;) {
        if (i < 0)
            i = -i - 1;
        else if (i >= n)
            i = 2 * n - 1 - i;
        else
            return i;
    }
}

}  // namespace

double Psnr(const TPlane& a, const TPlane& b, const TCancelFlag& cancel)
{
    std::mutex lock;
    uint64_t total = 0;
    const size_t rowSamples = size_t(a.Width) * size_t(a.Channels);
    RunJobs(BandCount(a.Height), [&](size_t band) {
        const int32_t first = int32_t(band) * BandRows;
        const int32_t last = std::min(a.Height, first + BandRows);
        uint64_t sum = 0;
        for (int32_t y = first; y < last; ++y) {
            const uint8_t* p = a.Row(y);
            const uint8_t* q = b.Row(y);
            for (size_t i = 0; i < rowSamples; ++i) {
                const int d = int(p[i]) - int(q[i]);
                sum += uint64_t(d * d);
            }
        }
        std::lock_guard<std::mutex> guard(lock);
        total += sum;
    }, cancel);
    if (total == 0)
        return std::numeric_limits<double>::infinity();
    const double mse = double(total) / (double(rowSamples) * double(a.Height));
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

double Ssim(const TPlane& a, const TPlane& b, const TCancelFlag& cancel)
{
    const auto w = GaussianWeights();
    const int32_t width = a.Width, height = a.Height;
    if (width == 0 || height == 0)
        return 1.0;
    const bool cropped = width > 2 * Radius && height > 2 * Radius;
    const int32_t x0 = cropped ? Radius : 0, x1 = cropped ? width - Radius : width;
    const int32_t y0 = cropped ? Radius : 0, y1 = cropped ? height - Radius : height;
    const double c1 = (0.01 * 255) * (0.01 * 255);
    const double c2 = (0.03 * 255) * (0.03 * 255);

    std::mutex lock;
    double total = 0;
    const int32_t rows = y1 - y0;
    RunJobs(BandCount(rows), [&](size_t band) {
        const int32_t first = y0 + int32_t(band) * BandRows;
        const int32_t last = std::min(y1, first + BandRows);
        // The five weighted sums (x, y, xx, yy, xy), filtered down the columns for one row.
        std::vector<double> v(size_t(width) * 5);
        double sum = 0;
        for (int32_t y = first; y < last; ++y) {
            std::fill(v.begin(), v.end(), 0.0);
            for (int k = -Radius; k <= Radius; ++k) {
                const int32_t r = Mirror(y + k, height);
                const uint8_t* p = a.Row(r);
                const uint8_t* q = b.Row(r);
                const double wk = w[size_t(k + Radius)];
                for (int32_t x = 0; x < width; ++x) {
                    const double px = p[x], qx = q[x];
                    double* s = &v[size_t(x) * 5];
                    s[0] += wk * px;
                    s[1] += wk * qx;
                    s[2] += wk * px * px;
                    s[3] += wk * qx * qx;
                    s[4] += wk * px * qx;
                }
            }
            for (int32_t x = x0; x < x1; ++x) {
                double m[5] = {0, 0, 0, 0, 0};
                for (int k = -Radius; k <= Radius; ++k) {
                    const double* s = &v[size_t(Mirror(x + k, width)) * 5];
                    const double wk = w[size_t(k + Radius)];
                    for (int i = 0; i < 5; ++i)
                        m[i] += wk * s[i];
                }
                const double ux = m[0], uy = m[1];
                const double vx = m[2] - ux * ux, vy = m[3] - uy * uy, vxy = m[4] - ux * uy;
                sum += ((2 * ux * uy + c1) * (2 * vxy + c2)) / ((ux * ux + uy * uy + c1) * (vx + vy + c2));
            }
            ThrowIfCancelled(cancel);
        }
        std::lock_guard<std::mutex> guard(lock);
        total += sum;
    }, cancel);
    return total / (double(x1 - x0) * double(y1 - y0));
}

TSimilarity MeasureSimilarity(const TBitmap& source, const TBitmap& decoded,
                              const TAnalysisOptions& options, const TCancelFlag& cancel,
                              const TAnalysisProgress& progress)
{
    const QImage& s = source.Image();
    const QImage& d = decoded.Image();
    if (s.size() != d.size())
        throw EInvalidGraphicOperation("The decoded picture is " + std::to_string(d.width()) + " x " +
                                       std::to_string(d.height()) + " pixels, the source " +
                                       std::to_string(s.width()) + " x " + std::to_string(s.height()) +
                                       ": only pictures of the same size can be compared");
    if (progress)
        progress(0.0);
    const TPlane sourceRgb = RgbPlaneOf(source, cancel);
    const TPlane decodedRgb = RgbPlaneOf(decoded, cancel);
    const TPlane sourceLuma = LumaPlaneOf(sourceRgb, cancel);
    const TPlane decodedLuma = LumaPlaneOf(decodedRgb, cancel);
    if (progress)
        progress(0.3);
    TSimilarity r;
    r.PsnrLuma = Psnr(sourceLuma, decodedLuma, cancel);
    r.PsnrRgb = options.Grayscale ? r.PsnrLuma : Psnr(sourceRgb, decodedRgb, cancel);
    if (progress)
        progress(0.4);
    r.Ssim = Ssim(sourceLuma, decodedLuma, cancel);
    if (progress)
        progress(1.0);
    return r;
}
