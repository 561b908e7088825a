// PSNR and SSIM are written here: no small Debian library computes SSIM (libvmaf is not
// packaged; OpenCV's quality module pulls hundreds of megabytes), and PSNR is a few lines.
//
// Both are taken in bands of rows that need nothing of each other: a band reads its own rows and
// the 5 above and below it that SSIM's window reaches, and its sums are kept in its own place and
// added up in band order at the end. The figures are then the same whatever the number of
// threads, and a caller can put the bands of many pictures on the job pool at once.
#include "analysis/similarity.h"

#include "analysis/jobs.h"
#include "platform/conversion.h"
#include "platform/exceptions.h"
#include "platform/graphics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

constexpr int Radius = 5;  // int(3.5 * sigma + 0.5) for sigma 1.5: an 11-tap window
constexpr double Sigma = 1.5;

const std::array<double, 2 * Radius + 1>& GaussianWeights()
{
    static const std::array<double, 2 * Radius + 1> w = [] {
        std::array<double, 2 * Radius + 1> v{};
        double sum = 0;
        for (int k = -Radius; k <= Radius; ++k)
            sum += v[size_t(k + Radius)] = std::exp(-0.5 * k * k / (Sigma * Sigma));
        for (double& x : v)
            x /= sum;
        return v;
    }();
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

// 0.299, 0.587 and 0.114 in 16-bit fixed point, rounded, as the codec converts (pixels.cpp).
uint8_t LumaOf(uint32_t red, uint32_t green, uint32_t blue)
{
    return uint8_t((19595u * red + 38470u * green + 7471u * blue + 32768u) >> 16);
}

double PsnrOf(uint64_t squaredError, double samples)
{
    if (squaredError == 0)
        return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 / (double(squaredError) / samples));
}

// The rows whose SSIM is averaged: those at least Radius from every edge, or every row of a
// picture too small to have any.
struct TSsimFrame {
    int32_t x0, x1, y0, y1;
    explicit TSsimFrame(int32_t width, int32_t height)
    {
        const bool cropped = width > 2 * Radius && height > 2 * Radius;
        x0 = cropped ? Radius : 0;
        x1 = cropped ? width - Radius : width;
        y0 = cropped ? Radius : 0;
        y1 = cropped ? height - Radius : height;
    }
};

// The SSIM of the rows [first, last) that count, added up in row then column order. a(r) and
// b(r) give luma row r of each picture, for every row the window reaches from these.
template <class RowA, class RowB>
double SsimOfRows(const RowA& a, const RowB& b, int32_t width, int32_t height, int32_t first,
                  int32_t last, const TCancelFlag& cancel)
{
    const auto& w = GaussianWeights();
    const TSsimFrame frame(width, height);
    first = std::max(first, frame.y0);
    last = std::min(last, frame.y1);
    if (first >= last)
        return 0;
    const double c1 = (0.01 * 255) * (0.01 * 255);
    const double c2 = (0.03 * 255) * (0.03 * 255);
    // The horizontal pass reads Radius columns beyond each end: mirrored copies of the edge
    // columns, so that the loop over a row needs no index arithmetic and vectorises.
    const int32_t padded = width + 2 * Radius;
    // The five weighted sums (x, y, xx, yy, xy), filtered down the columns for one row, each in
    // a row of its own (Radius columns of padding on each side).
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
            const uint8_t* p = a(r);
            const uint8_t* q = b(r);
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
        for (int32_t x = frame.x0; x < frame.x1; ++x) {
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
            sum +=
                ((2 * ux * uy + c1) * (2 * vxy + c2)) / ((ux * ux + uy * uy + c1) * (vx + vy + c2));
        }
        ThrowIfCancelled(cancel);
    }
    return sum;
}

// Band i's rows [first, last), and the rows [from, to) its window reaches.
struct TBandRows {
    int32_t first, last, from, to;
    TBandRows(size_t band, int32_t height)
    {
        first = int32_t(band) * SimilarityBandRows;
        last = std::min(height, first + SimilarityBandRows);
        from = std::max(0, first - Radius);
        to = std::min(height, last + Radius);
    }
};

}  // namespace

TPictureRows::TPictureRows(const QImage& image)
    : image_(&image), width_(image.width()), height_(image.height())
{
    if (image.format() == QImage::Format_Indexed8) {
        table_ = image.colorTable();
    } else if (image.format() != QImage::Format_BGR888) {
        // Other formats are rare here (the codec decodes to the two above): one conversion.
        converted_ = ConvertedOnThisThread(image, QImage::Format_BGR888);
        if (converted_.isNull())
            Errors::RaiseOutOfMemory();
        image_ = &converted_;
    }
}

const uint8_t* TPictureRows::Bgr(int32_t y, std::vector<uint8_t>& scratch) const
{
    const uint8_t* in = image_->constScanLine(y);
    if (image_->format() != QImage::Format_Indexed8)
        return in;
    scratch.resize(size_t(width_) * 3);
    for (int32_t x = 0; x < width_; ++x) {
        const QRgb c = in[x] < table_.size() ? table_[in[x]] : qRgb(0, 0, 0);
        scratch[3 * size_t(x) + 0] = uint8_t(qBlue(c));
        scratch[3 * size_t(x) + 1] = uint8_t(qGreen(c));
        scratch[3 * size_t(x) + 2] = uint8_t(qRed(c));
    }
    return scratch.data();
}

void TPictureRows::Luma(int32_t y, uint8_t* out, std::vector<uint8_t>& scratch) const
{
    const uint8_t* bgr = Bgr(y, scratch);
    for (int32_t x = 0; x < width_; ++x)
        out[x] = LumaOf(bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x]);
}

double Psnr(const TPlane& a, const TPlane& b, const TCancelFlag& cancel)
{
    std::vector<uint64_t> bands(SimilarityBands(a.Height));
    const size_t rowSamples = size_t(a.Width) * size_t(a.Channels);
    RunJobs(
        bands.size(),
        [&](size_t band) {
            const TBandRows rows(band, a.Height);
            for (int32_t y = rows.first; y < rows.last; ++y)
                bands[band] += SquaredError(a.Row(y), b.Row(y), rowSamples);
        },
        cancel);
    uint64_t total = 0;
    for (uint64_t s : bands)
        total += s;
    return PsnrOf(total, double(rowSamples) * double(a.Height));
}

double Ssim(const TPlane& a, const TPlane& b, const TCancelFlag& cancel)
{
    const int32_t width = a.Width, height = a.Height;
    if (width == 0 || height == 0)
        return 1.0;
    std::vector<double> bands(SimilarityBands(height));
    RunJobs(
        bands.size(),
        [&](size_t band) {
            const TBandRows rows(band, height);
            bands[band] =
                SsimOfRows([&](int32_t r) { return a.Row(r); }, [&](int32_t r) { return b.Row(r); },
                           width, height, rows.first, rows.last, cancel);
        },
        cancel);
    double total = 0;
    for (double s : bands)
        total += s;
    const TSsimFrame frame(width, height);
    return total / (double(frame.x1 - frame.x0) * double(frame.y1 - frame.y0));
}

TSimilaritySums MeasureBand(const TPictureRows& source, const TPictureRows& decoded,
                            const TPlane* sourceLuma, size_t band, bool colour,
                            const TCancelFlag& cancel)
{
    const int32_t width = source.Width(), height = source.Height();
    const TBandRows rows(band, height);
    const size_t span = size_t(rows.to - rows.from);
    // The luma of the rows the window reaches: the decoded picture's always, the source's
    // unless its whole plane is given.
    std::vector<uint8_t> decodedLuma(span * size_t(width)), ownSourceLuma;
    std::vector<uint8_t> scratchA, scratchB;
    for (int32_t y = rows.from; y < rows.to; ++y)
        decoded.Luma(y, decodedLuma.data() + size_t(y - rows.from) * size_t(width), scratchA);
    if (!sourceLuma) {
        ownSourceLuma.resize(span * size_t(width));
        for (int32_t y = rows.from; y < rows.to; ++y)
            source.Luma(y, ownSourceLuma.data() + size_t(y - rows.from) * size_t(width), scratchA);
    }
    const auto sourceRow = [&](int32_t r) {
        return sourceLuma ? sourceLuma->Row(r)
                          : ownSourceLuma.data() + size_t(r - rows.from) * size_t(width);
    };
    const auto decodedRow = [&](int32_t r) {
        return decodedLuma.data() + size_t(r - rows.from) * size_t(width);
    };

    TSimilaritySums s;
    for (int32_t y = rows.first; y < rows.last; ++y) {
        s.LumaSquaredError += SquaredError(sourceRow(y), decodedRow(y), size_t(width));
        if (colour)
            s.ColourSquaredError +=
                SquaredError(source.Bgr(y, scratchA), decoded.Bgr(y, scratchB), size_t(width) * 3);
    }
    ThrowIfCancelled(cancel);
    s.Ssim = SsimOfRows(sourceRow, decodedRow, width, height, rows.first, rows.last, cancel);
    return s;
}

TSimilarity SimilarityOf(const std::vector<TSimilaritySums>& bands, int32_t width, int32_t height,
                         bool grayscale)
{
    TSimilaritySums total;
    for (const TSimilaritySums& b : bands) {
        total.ColourSquaredError += b.ColourSquaredError;
        total.LumaSquaredError += b.LumaSquaredError;
        total.Ssim += b.Ssim;
    }
    const double pixels = double(width) * double(height);
    const TSsimFrame frame(width, height);
    TSimilarity r;
    r.PsnrLuma = PsnrOf(total.LumaSquaredError, pixels);
    // In grey mode the source's colours are not compared: the RGB figure is the luma one.
    r.PsnrRgb = grayscale ? r.PsnrLuma : PsnrOf(total.ColourSquaredError, pixels * 3);
    r.Ssim = width == 0 || height == 0
                 ? 1.0
                 : total.Ssim / (double(frame.x1 - frame.x0) * double(frame.y1 - frame.y0));
    return r;
}

void CheckSameSize(const QImage& s, const QImage& d)
{
    if (s.size() != d.size())
        throw EInvalidGraphicOperation("The decoded picture is " + std::to_string(d.width()) +
                                       " x " + std::to_string(d.height()) + " pixels, the source " +
                                       std::to_string(s.width()) + " x " +
                                       std::to_string(s.height()) +
                                       ": only pictures of the same size can be compared");
}

TSimilarity MeasureSimilarity(const TBitmap& source, const TBitmap& decoded,
                              const TAnalysisOptions& options, const TCancelFlag& cancel,
                              const TAnalysisProgress& progress)
{
    const QImage& s = source.Image();
    const QImage& d = decoded.Image();
    CheckSameSize(s, d);
    const TPictureRows sourceRows(s), decodedRows(d);
    std::vector<TSimilaritySums> bands(SimilarityBands(s.height()));
    RunJobs(
        bands.size(),
        [&](size_t band) {
            bands[band] =
                MeasureBand(sourceRows, decodedRows, nullptr, band, !options.Grayscale, cancel);
        },
        cancel, progress);
    return SimilarityOf(bands, s.width(), s.height(), options.Grayscale);
}
