// PSNR and SSIM on planes of the same size. Internal to analysis/.
#pragma once

#include "analysis/pixels.h"

// 10 log10(255^2 / mean squared error) over every sample of the planes; +infinity when equal.
double Psnr(const TPlane& a, const TPlane& b, const TCancelFlag& cancel);
// SSIM of two luma planes: the 11 x 11 Gaussian window of sigma 1.5 (weights normalised),
// population covariances, C1 = (0.01 * 255)^2, C2 = (0.03 * 255)^2, averaged over the pixels at
// least 5 from every edge (the window's radius), as the usual reference implementation does;
// the window mirrors at the edges (d c b a | a b c d) for the pixels near them. A plane narrower
// or lower than 11 pixels has no such pixel: there the average is over every pixel.
double Ssim(const TPlane& a, const TPlane& b, const TCancelFlag& cancel);
