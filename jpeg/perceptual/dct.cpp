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

// One pass: dst[u][j] is the 8-point transform of column j of src, for all eight columns at
// once (a loop the compiler runs on vectors). The basis's even rows see only the sums of
// mirrored samples and its odd rows only their differences, which halves the products.
inline void Pass(const float (&src)[8][8], float (&dst)[8][8])
{
    float sum[4][8], difference[4][8];
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 8; ++j) {
            sum[k][j] = src[k][j] + src[7 - k][j];
            difference[k][j] = src[k][j] - src[7 - k][j];
        }
    for (int u = 0; u < 8; u += 2) {
        const float* even = basis.M[u];
        const float* odd = basis.M[u + 1];
        for (int j = 0; j < 8; ++j) {
            dst[u][j] = even[0] * sum[0][j] + even[1] * sum[1][j] + even[2] * sum[2][j] +
                        even[3] * sum[3][j];
            dst[u + 1][j] = odd[0] * difference[0][j] + odd[1] * difference[1][j] +
                            odd[2] * difference[2][j] + odd[3] * difference[3][j];
        }
    }
}

}  // namespace

void ForwardDCT(const float* in, std::ptrdiff_t stride, float* out)
{
    // The rows' transforms as a pass over the block's columns of the transposed block, then the
    // columns' over the rows' results.
    float block[8][8], rows[8][8], columns[8][8];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            block[x][y] = in[y * stride + x];
    Pass(block, columns);  // columns[u][y]: row y's term u
    for (int u = 0; u < 8; ++u)
        for (int y = 0; y < 8; ++y)
            rows[y][u] = columns[u][y];
    float(&result)[8][8] = *reinterpret_cast<float(*)[8][8]>(out);
    Pass(rows, result);
}
