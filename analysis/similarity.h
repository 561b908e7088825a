// PSNR and SSIM, on planes or on two pictures band by band. Internal to analysis/.
#pragma once

#include "analysis/pixels.h"

#include <QImage>

#include <cstdint>
#include <vector>

// 10 log10(255^2 / mean squared error) over every sample of the planes; +infinity when equal.
double Psnr(const TPlane& a, const TPlane& b, const TCancelFlag& cancel);
// SSIM of two luma planes: the 11 x 11 Gaussian window of sigma 1.5 (weights normalised),
// population covariances, C1 = (0.01 * 255)^2, C2 = (0.03 * 255)^2, averaged over the pixels at
// least 5 from every edge (the window's radius), as the usual reference implementation does;
// the window mirrors at the edges (d c b a | a b c d) for the pixels near them. A plane narrower
// or lower than 11 pixels has no such pixel: there the average is over every pixel.
double Ssim(const TPlane& a, const TPlane& b, const TCancelFlag& cancel);

// The rows of a picture as blue, green, red bytes and as the codec's luma, whatever its format
// (24-bit and 8-bit pictures are read in place; any other is converted once, here).
class TPictureRows {
public:
    explicit TPictureRows(const QImage& image);
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    // Row y as blue, green, red: the picture's own row, or scratch filled from its colour table.
    const uint8_t* Bgr(int32_t y, std::vector<uint8_t>& scratch) const;
    void Luma(int32_t y, uint8_t* out, std::vector<uint8_t>& scratch) const;

private:
    QImage converted_;
    const QImage* image_;
    QList<QRgb> table_;
    int32_t width_, height_;
};

// What PSNR and SSIM are made of, summed over one band of rows of a pair of pictures.
struct TSimilaritySums {
    uint64_t ColourSquaredError = 0;
    uint64_t LumaSquaredError = 0;
    double Ssim = 0;  // the SSIM of the band's rows that count, added up in row order
};

// The measures are taken in bands of SimilarityBandRows rows; each band reads the rows within
// SSIM's window (5) above and below it as well, so that bands need nothing of each other and the
// sums, added up in band order, do not depend on how many threads took them.
inline constexpr int32_t SimilarityBandRows = 64;
inline size_t SimilarityBands(int32_t height)
{
    return size_t((height + SimilarityBandRows - 1) / SimilarityBandRows);
}

// The picture's whole luma plane, made in bands on the analysis threads: made once, it serves
// MeasureBand for many decoded pictures.
TPlane LumaPlaneInBands(const TPictureRows& rows, const TCancelFlag& cancel);

// One band of decoded against source (same size). sourceLuma, when given, is the source's whole
// luma plane, made once for many decoded pictures; else the band makes its own.
TSimilaritySums MeasureBand(const TPictureRows& source, const TPictureRows& decoded,
                            const TPlane* sourceLuma, size_t band, bool colour,
                            const TCancelFlag& cancel);
// The figures from every band's sums, in band order.
TSimilarity SimilarityOf(const std::vector<TSimilaritySums>& bands, int32_t width, int32_t height,
                         bool grayscale);

// Refuses pictures of different sizes, in one line.
void CheckSameSize(const QImage& source, const QImage& decoded);
