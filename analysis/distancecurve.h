// The distance curve's sampled tiles as an object of their own, for callers that measure one
// picture and one chroma setting again and again (the settings search): the tiles are chosen once
// (a probe compression of the whole picture and the ranking of its cells, the costly part of a
// call that measures few qualities) and then measured at any qualities. Internal to analysis/.
#pragma once

#include "analysis/analysis.h"

#include <memory>
#include <vector>

class TSampledTiles {
public:
    // The tiles of source24 (a 24-bit bitmap) for these options, chosen as ComputeDistanceCurve
    // chooses them.
    TSampledTiles(const TBitmap& source24, const TAnalysisOptions& options,
                  const TCancelFlag& cancel);
    ~TSampledTiles();
    TSampledTiles(const TSampledTiles&) = delete;
    TSampledTiles& operator=(const TSampledTiles&) = delete;

    // False where butteraugli measures nothing: a picture below 8 x 8 pixels.
    bool Measurable() const;
    const TAnalysisOptions& Options() const;
    // The points at the qualities, in the order given, as ComputeDistancesAt gives them. Progress
    // runs from `from` to `to`.
    std::vector<TDistancePoint> MeasureAt(const std::vector<int>& qualities,
                                          const TCancelFlag& cancel,
                                          const TAnalysisProgress& progress = {}, double from = 0.0,
                                          double to = 1.0) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

// The distance curve on these tiles: what ComputeDistanceCurve gives for their source and options.
std::vector<TDistancePoint> DistanceCurveOn(const TSampledTiles& tiles, const TTarget& target,
                                            const TCancelFlag& cancel,
                                            const TAnalysisProgress& progress = {});
