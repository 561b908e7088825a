// Targets: what meets them, their defaults and their names.
#include "analysis/analysis.h"

#include <cstdio>

// Compares measured values with targets, picks targets that can be measured here, and converts
// kinds to and from text. Both bounds are inclusive, so an SSIM of exactly 0.98 meets 0.98, and a
// NaN meets nothing. CheckWholePicture applies the same rule separately by turning SSIM into 1 -
// SSIM, so a change of direction here must be matched there.
bool TTarget::MetBy(double measured) const
{
    return Kind == TTargetKind::Ssim ? measured >= Value : measured <= Value;
}

bool TTarget::NeedsButteraugli() const
{
    return Kind == TTargetKind::Butteraugli3Norm || Kind == TTargetKind::ButteraugliMax;
}

double DefaultTargetValue(TTargetKind kind)
{
    switch (kind) {
    case TTargetKind::Butteraugli3Norm:
        return DefaultButteraugliTarget;
    case TTargetKind::ButteraugliMax:
        return DefaultButteraugliMaxTarget;
    case TTargetKind::Ssim:
        return DefaultSsimTarget;
    case TTargetKind::Bytes:
        return 0;
    }
    return 0;
}

TTarget DefaultTarget()
{
    // TTarget{} takes its kind and value from the member initializers in the header, not from
    // DefaultButteraugliTarget, so the two must be kept equal.
    return ButteraugliAvailable() ? TTarget{} : TTarget{TTargetKind::Ssim, DefaultSsimTarget};
}

TTarget UsableTarget(const TTarget& requested)
{
    // The requested number is dropped with its kind, since a distance bound has no meaning as an
    // SSIM: a max norm of 2.0 becomes SSIM 0.98, not 2.0.
    if (requested.NeedsButteraugli() && !ButteraugliAvailable())
        return {TTargetKind::Ssim, DefaultSsimTarget};
    return requested;
}

std::string TargetKindName(TTargetKind kind)
{
    switch (kind) {
    case TTargetKind::Butteraugli3Norm:
        return "butteraugli 3-norm";
    case TTargetKind::ButteraugliMax:
        return "butteraugli max norm";
    case TTargetKind::Ssim:
        return "SSIM";
    case TTargetKind::Bytes:
        return "size";
    }
    return {};
}

std::string TargetKindKey(TTargetKind kind)
{
    switch (kind) {
    case TTargetKind::Butteraugli3Norm:
        return "3norm";
    case TTargetKind::ButteraugliMax:
        return "max";
    case TTargetKind::Ssim:
        return "ssim";
    case TTargetKind::Bytes:
        return "bytes";
    }
    return {};
}

std::optional<TTargetKind> TargetKindFromKey(const std::string& key)
{
    // Matching goes through TargetKindKey, so both directions share one spelling. A new kind must
    // be added to this list to be found; the match is exact, so "SSIM" gives nullopt.
    for (TTargetKind k : {TTargetKind::Butteraugli3Norm, TTargetKind::ButteraugliMax,
                          TTargetKind::Ssim, TTargetKind::Bytes})
        if (key == TargetKindKey(k))
            return k;
    return std::nullopt;
}

std::string TargetText(const TTarget& target)
{
    char buffer[128];
    switch (target.Kind) {
    case TTargetKind::Butteraugli3Norm:
        // The text is rounded but MetBy compares the full value: a target of 1.499 reads as 1.50,
        // yet a measured 1.4995 misses it.
        std::snprintf(buffer, sizeof buffer, "a butteraugli 3-norm of at most %.2f at 80 nits",
                      target.Value);
        break;
    case TTargetKind::ButteraugliMax:
        std::snprintf(buffer, sizeof buffer, "a butteraugli max norm of at most %.2f at 80 nits",
                      target.Value);
        break;
    case TTargetKind::Ssim:
        std::snprintf(buffer, sizeof buffer, "an SSIM of at least %.4f against the source",
                      target.Value);
        break;
    case TTargetKind::Bytes:
        std::snprintf(buffer, sizeof buffer, "at most %.0f bytes", target.Value);
        break;
    }
    return buffer;
}
