#include "analysis/butteraugli.h"

bool ButteraugliAvailable() { return false; }

std::optional<TButteraugliResult> ButteraugliCompare(const TPlane&, const TPlane&, bool,
                                                     const TCancelFlag&, const TAnalysisProgress&)
{
    return std::nullopt;
}
