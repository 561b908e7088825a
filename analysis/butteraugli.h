// The butteraugli distance through libjxl, tiled over all cores. Internal to analysis/.
#pragma once

#include "analysis/pixels.h"

#include <optional>

struct TButteraugliResult {
    double Norm3 = 0;
    double Max = 0;
    TDistanceMap Map;  // only when asked for
};

// The distance of distorted from source (red, green, blue planes of the same size) at 80 nits;
// none when butteraugli is not available.
std::optional<TButteraugliResult> ButteraugliCompare(const TPlane& source, const TPlane& distorted,
                                                     bool withMap, const TCancelFlag& cancel,
                                                     const TAnalysisProgress& progress = {});
