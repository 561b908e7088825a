// What a suggestion aims for: a kind of measure and the value it must reach. Part of the chief
// header analysis/analysis.h; small and plain so that every surface (the command line, the
// window, a search over encoder settings) passes the same value around.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum class TTargetKind {
    Butteraugli3Norm,  // butteraugli's 3-norm at 80 nits, at most Value
    ButteraugliMax,    // butteraugli's largest distance (its max norm) at 80 nits, at most Value
    Ssim,              // SSIM on luma, at least Value
    Bytes,             // the compressed size, at most Value bytes
};

struct TTarget {
    TTargetKind Kind = TTargetKind::Butteraugli3Norm;
    double Value = 1.0;

    // A measured value meets the target: at most a distance or a size, at least an SSIM.
    bool MetBy(double measured) const;
    // Butteraugli's kinds need butteraugli; SSIM and bytes do not.
    bool NeedsButteraugli() const;
    friend bool operator==(const TTarget&, const TTarget&) = default;
};

// The default targets. A butteraugli 3-norm of 1.0 is where libjxl places "visually lossless";
// the SSIM target stands in where butteraugli is not available.
inline constexpr double DefaultButteraugliTarget = 1.0;
inline constexpr double DefaultButteraugliMaxTarget = 1.5;
inline constexpr double DefaultSsimTarget = 0.98;
// The default target of each kind (bytes: none, the caller names the budget).
double DefaultTargetValue(TTargetKind kind);
// The default target here: a 3-norm of 1.0, or SSIM 0.98 where butteraugli is not available.
TTarget DefaultTarget();
// The target the engine applies for a requested one: the request itself, except that a
// butteraugli kind where butteraugli is not available becomes the default SSIM target.
TTarget UsableTarget(const TTarget& requested);

// The kind's name in words ("butteraugli 3-norm", "butteraugli max norm", "SSIM", "size") and its
// short name on the command line ("3norm", "max", "ssim", "bytes").
std::string TargetKindName(TTargetKind kind);
std::string TargetKindKey(TTargetKind kind);
std::optional<TTargetKind> TargetKindFromKey(const std::string& key);
// The target in words with its unit and reference: "a butteraugli 3-norm of at most 1.00 at 80
// nits", "a butteraugli max norm of at most 1.50 at 80 nits", "an SSIM of at least 0.9800
// against the source", "at most 250000 bytes".
std::string TargetText(const TTarget& target);
