// The butteraugli distance through libjxl, tiled over all cores. Internal to analysis/.
#pragma once

#include "analysis/pixels.h"

#include <optional>

// The sums butteraugli's "3-norm" is made of: over n pixels, the sums of d^3, d^6 and d^12.
struct TDistanceSums {
    double Pixels = 0;
    double Cubes = 0;
    double Sixths = 0;
    double Twelfths = 0;
    double Max = 0;
    void Add(const TDistanceSums& other);
    void AddValue(double d);
    // Butteraugli's own 3-norm: the mean of the 3-, 6- and 12-norms (what libjxl reports for a
    // whole picture), so a norm over tiles equals the norm over the stitched map.
    double Norm3() const;
};

struct TButteraugliResult {
    double Norm3 = 0;
    double Max = 0;
    TDistanceMap Map;  // only when asked for
};

// The distance of distorted from source (red, green, blue planes of the same size) at 80 nits,
// in tiles with 64 pixels of context on every side, each tile on its own API instance on the
// job pool; none when butteraugli is not available or the picture is smaller than 8 x 8 pixels
// (butteraugli measures nothing there).
std::optional<TButteraugliResult> ButteraugliCompare(const TPlane& source, const TPlane& distorted,
                                                     bool withMap, const TCancelFlag& cancel,
                                                     const TAnalysisProgress& progress = {});

// The tiles ButteraugliCompare cuts a picture into, for callers that put the tiles of several
// pictures on the job pool in one list: each core and the cut-out around it (its context, clipped
// to the picture), in the tiles' own order (row by row). The total of TileSums over the tiles,
// added up in this order, is what ButteraugliCompare reports.
struct TButteraugliTile {
    int32_t cx, cy, cw, ch;  // the core
    int32_t x0, y0, x1, y1;  // the cut-out
    int64_t Pixels() const { return int64_t(x1 - x0) * (y1 - y0); }
};
std::vector<TButteraugliTile> ButteraugliTiles(int32_t width, int32_t height);
// The tiles' indices, largest cut-outs first: the order to run them in, so that the smaller ones
// at the picture's edges fill the end of the stage.
std::vector<size_t> ButteraugliTileOrder(const std::vector<TButteraugliTile>& tiles);
// One tile's sums over its core, from the cut-outs of both pictures (the tile's x1 - x0 by y1 - y0
// pixels); the core's distances are copied into map (row-major, mapWidth across) when given.
TDistanceSums ButteraugliTileSums(const TButteraugliTile& tile, const TPlane& sourceCut,
                                  const TPlane& distortedCut, const TCancelFlag& cancel,
                                  float* map = nullptr, int32_t mapWidth = 0);
// The part [x0, x0 + w) x [y0, y0 + h) of a plane, as a plane of its own.
TPlane PlaneRegion(const TPlane& plane, int32_t x0, int32_t y0, int32_t w, int32_t h);

// One butteraugli call on whole planes (no tiling, one core, in a worker process of its own): the
// map, row-major, and when asked the 3-norm libjxl reports for it. Up to 4 megapixels. A cancel
// kills the worker and raises EAbort within about 10 ms. Throws when butteraugli is not available,
// when the worker is missing, and with a one-line message when it fails or answers wrongly. For
// small regions (the distance curve's tiles) and for tests.
std::vector<float> ButteraugliMapOf(const TPlane& source, const TPlane& distorted,
                                    const TCancelFlag& cancel, double* libraryNorm3 = nullptr);

// The most butteraugli workers that were alive at once since the last call of this one.
size_t TakeButteraugliWorkersPeak();

// The context around a tile that makes the tiled map equal the whole picture's map.
inline constexpr int32_t ButteraugliContext = 64;
