// The forward DCT in floating point. The codec's own transforms are not reachable through its
// interface (they run inside its compressor on the way from samples to quantised values), and
// deciding each block's values needs the unquantised coefficients: so the transform is ours, the
// plain separable DCT-II with the codec's scaling, written as two products with its 8 x 8 basis.
#include "jpeg/perceptual/internal.h"

#include <cmath>

namespace {

struct TBasis {
    float M[8][8];  // M[u][x] = C(u) / 2 * cos((2x + 1) u pi / 16), C(0) = 1 / sqrt(2), else 1
    TBasis()
    {
        const double pi = std::acos(-1.0);
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                M[u][x] = float((u == 0 ? std::sqrt(0.5) : 1.0) * 0.5 *
                                std::cos((2 * x + 1) * u * pi / 16));
    }
};
const TBasis basis;

}  // namespace

namespace {

// One 8-point transform: the basis's even rows see only the sums of mirrored samples and its odd
// rows only their differences, which halves the products.
inline void Transform8(const float* in, std::ptrdiff_t step, float* out, std::ptrdiff_t outStep)
{
    float sum[4], difference[4];
    for (int k = 0; k < 4; ++k) {
        sum[k] = in[k * step] + in[(7 - k) * step];
        difference[k] = in[k * step] - in[(7 - k) * step];
    }
    for (int u = 0; u < 8; u += 2) {
        const float* even = basis.M[u];
        const float* odd = basis.M[u + 1];
        out[u * outStep] =
            even[0] * sum[0] + even[1] * sum[1] + even[2] * sum[2] + even[3] * sum[3];
        out[(u + 1) * outStep] = odd[0] * difference[0] + odd[1] * difference[1] +
                                 odd[2] * difference[2] + odd[3] * difference[3];
    }
}

}  // namespace

void ForwardDCT(const float* in, std::ptrdiff_t stride, float* out)
{
    float rows[64];  // rows[y * 8 + u]: each row transformed
    for (int y = 0; y < 8; ++y)
        Transform8(in + y * stride, 1, rows + y * 8, 1);
    for (int u = 0; u < 8; ++u)
        Transform8(rows + u, 8, out + u, 8);
}
