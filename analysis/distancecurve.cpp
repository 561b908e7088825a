#include "analysis/analysis.h"

std::vector<TDistancePoint> ComputeDistanceCurve(const TBitmap&, const TAnalysisOptions&, double,
                                                 const TCancelFlag&, const TAnalysisProgress&)
{
    return {};
}
