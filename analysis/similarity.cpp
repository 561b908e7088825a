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

uint64_t SquaredError(const uint8_t* p, const uint8_t* q, size_t samples)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < samples; ++i) {
        const int d = int(p[i]) - int(q[i]);
        sum += uint32_t(d * d);
    }
    return sum;
}

// The luma of both pictures and the squared error of their colours, in one pass over two 24-bit
// pictures: no red-green-blue planes are made for these measures.
struct TLumaPair {
    TPlane source, decoded;
    uint64_t colourSquaredError = 0;
};

TLumaPair LumaPairOf(const QImage& s, const QImage& d, const TCancelFlag& cancel)
{
    TLumaPair out;
    out.source = NewPlane(s.width(), s.height(), 1);
    out.decoded = NewPlane(s.width(), s.height(), 1);
    std::mutex lock;
    const int32_t width = s.width(), height = s.height();
    RunJobs(BandCount(height), [&](size_t band) {
        const int32_t first = int32_t(band) * BandRows;
        const int32_t last = std::min(height, first + BandRows);
        uint64_t sum = 0;
        for (int32_t y = first; y < last; ++y) {
            const uint8_t* p = s.constScanLine(y);
            const uint8_t* q = d.constScanLine(y);
            BgrRowToLuma(p, out.source.Row(y), width);
            BgrRowToLuma(q, out.decoded.Row(y), width);
            sum += SquaredError(p, q, size_t(width) * 3);
        }
        std::lock_guard<std::mutex> guard(lock);
        out.colourSquaredError += sum;
    }, cancel);
    return out;
}

}  // namespace

double PsnrOf(uint64_t squaredError, double samples)
{
    if (squaredError == 0)
        return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 / (double(squaredError) / samples));
}

double Psnr(const TPlane& a, const TPlane& b, const TCancelFlag& cancel)
{
    std::mutex lock;
    uint64_t total = 0;
    const size_t rowSamples = size_t(a.Width) * size_t(a.Channels);
    RunJobs(BandCount(a.Height), [&](size_t band) {
        const int32_t first = int32_t(band) * BandRows;
        const int32_t last = std::min(a.Height, first + BandRows);
        uint64_t sum = 0;
        for (int32_t y = first; y < last; ++y)
            sum += SquaredError(a.Row(y), b.Row(y), rowSamples);
        std::lock_guard<std::mutex> guard(lock);
        total += sum;
    }, cancel);
    return PsnrOf(total, double(rowSamples) * double(a.Height));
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
    // The horizontal pass reads Radius columns beyond each end: mirrored copies of the edge
    // columns, so that the loop over a row needs no index arithmetic and vectorises.
    const int32_t padded = width + 2 * Radius;

    // Each band's sum is kept apart and the sums are added in band order: added as the bands
    // finish, the rounding would follow the threads' timing, and the same pair of pictures would
    // give SSIMs that differ in their last digits from one call to the next.
    const int32_t rows = y1 - y0;
    std::vector<double> bandSums(BandCount(rows), 0.0);
    RunJobs(BandCount(rows), [&](size_t band) {
        const int32_t first = y0 + int32_t(band) * BandRows;
        const int32_t last = std::min(y1, first + BandRows);
        // The five weighted sums (x, y, xx, yy, xy), filtered down the columns for one row, each
        // in a row of its own (Radius columns of padding on each side).
        std::vector<double> sums(size_t(padded) * 5);
        double* const sx = sums.data() + Radius;
        double* const sy = sx + padded;
        double* const sxx = sy + padded;
        double* const syy = sxx + padded;
        double* const sxy = syy + padded;
        double sum = 0;
        for (int32_t y = first; y < last; ++y) {
            std::fill(sums.begin(), sums.end(), 0.0);
            for (int k = -Radius; k <= Radius; ++k) {
                const int32_t r = Mirror(y + k, height);
                const uint8_t* p = a.Row(r);
                const uint8_t* q = b.Row(r);
                const double wk = w[size_t(k + Radius)];
                for (int32_t x = 0; x < width; ++x) {
                    const double px = p[x], qx = q[x];
                    sx[x] += wk * px;
                    sy[x] += wk * qx;
                    sxx[x] += wk * (px * px);
                    syy[x] += wk * (qx * qx);
                    sxy[x] += wk * (px * qx);
                }
            }
            for (double* s : {sx, sy, sxx, syy, sxy})
                for (int32_t i = 1; i <= Radius; ++i) {
                    s[-i] = s[Mirror(-i, width)];
                    s[width - 1 + i] = s[Mirror(width - 1 + i, width)];
                }
            for (int32_t x = x0; x < x1; ++x) {
                double ux = 0, uy = 0, exx = 0, eyy = 0, exy = 0;
                for (int k = -Radius; k <= Radius; ++k) {
                    const double wk = w[size_t(k + Radius)];
                    ux += wk * sx[x + k];
                    uy += wk * sy[x + k];
                    exx += wk * sxx[x + k];
                    eyy += wk * syy[x + k];
                    exy += wk * sxy[x + k];
                }
                const double vx = exx - ux * ux, vy = eyy - uy * uy, vxy = exy - ux * uy;
                sum += ((2 * ux * uy + c1) * (2 * vxy + c2)) / ((ux * ux + uy * uy + c1) * (vx + vy + c2));
            }
            ThrowIfCancelled(cancel);
        }
        bandSums[band] = sum;
    }, cancel);
    double total = 0;
    for (double sum : bandSums)
        total += sum;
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
    TSimilarity r;
    TPlane sourceLuma, decodedLuma;
    if (s.format() == QImage::Format_BGR888 && d.format() == QImage::Format_BGR888) {
        TLumaPair pair = LumaPairOf(s, d, cancel);
        sourceLuma = std::move(pair.source);
        decodedLuma = std::move(pair.decoded);
        r.PsnrRgb = PsnrOf(pair.colourSquaredError, double(s.width()) * double(s.height()) * 3);
    } else {
        const TPlane sourceRgb = RgbPlaneOf(source, cancel);
        const TPlane decodedRgb = RgbPlaneOf(decoded, cancel);
        sourceLuma = LumaPlaneOf(sourceRgb, cancel);
        decodedLuma = LumaPlaneOf(decodedRgb, cancel);
        r.PsnrRgb = Psnr(sourceRgb, decodedRgb, cancel);
    }
    if (progress)
        progress(0.3);
    r.PsnrLuma = Psnr(sourceLuma, decodedLuma, cancel);
    if (options.Grayscale)
        r.PsnrRgb = r.PsnrLuma;
    if (progress)
        progress(0.4);
    r.Ssim = Ssim(sourceLuma, decodedLuma, cancel);
    if (progress)
        progress(1.0);
    return r;
}
