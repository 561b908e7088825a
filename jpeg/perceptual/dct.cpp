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

void ForwardDCT(const float* in, std::ptrdiff_t stride, float* out)
{
    float rows[8][8];  // rows[y][u]: each row transformed
    for (int y = 0; y < 8; ++y) {
        const float* r = in + y * stride;
        for (int u = 0; u < 8; ++u) {
            float s = 0;
            for (int x = 0; x < 8; ++x)
                s += basis.M[u][x] * r[x];
            rows[y][u] = s;
        }
    }
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            float s = 0;
            for (int y = 0; y < 8; ++y)
                s += basis.M[v][y] * rows[y][u];
            out[v * 8 + u] = s;
        }
}
