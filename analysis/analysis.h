// Quality analysis: what each JPEG quality costs in bytes and in visible damage for one picture,
// and which quality to pick. The size curve compresses the picture at every quality exactly as
// Save As would; the read-outs compare one decoded quality with its source (PSNR, SSIM and the
// butteraugli distance); the distance curve samples butteraugli across the qualities; the
// suggestion picks the lowest quality that meets a distance target.
//
// Every call blocks its caller until done, runs its work on all cores (analysis/jobs.h) and can
// be cancelled from another thread. The bitmaps passed in are only read: callers pass bitmaps
// that share their pixels and that nobody writes to while the call runs. Nothing of libjxl or
// libjpeg shows in this header.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class TBitmap;  // platform/graphics.h; the source and decoded pictures (24-bit BGR or 8-bit)

struct TAnalysisOptions {
    bool Progressive = false;
    bool Grayscale = false;
};

// Cooperative cancellation shared by a caller and the engine's tasks. Any engine call that sees
// it set stops, releases what it made and throws EAbort. Encodes, decodes and the engine's own
// loops notice it within a row or a band of rows; a butteraugli call on a tile runs in a worker
// process that is killed within 10 ms of the flag being set (see analysis/butteraugli.cpp), so
// every stage stops within 100 ms and leaves no thread or process behind.
class TCancelFlag {
public:
    void Cancel() { cancelled_.store(true, std::memory_order_relaxed); }
    bool Cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    void Reset() { cancelled_.store(false, std::memory_order_relaxed); }
    // The flag itself, for the picture classes' own cancellation (TJPEGImage::SetCancelFlag).
    const std::atomic<bool>& Flag() const { return cancelled_; }

private:
    std::atomic<bool> cancelled_{false};
};

// Progress of one engine call, 0.0 to 1.0. Called from engine threads (any thread): must be
// cheap and thread-safe; the window posts it to its own thread.
using TAnalysisProgress = std::function<void(double fraction)>;

// Compressed sizes by quality. Bytes[q] for q = 1..100, 0 where not yet computed; index 0 unused.
struct TSizeCurve {
    std::array<int64_t, 101> Bytes{};
    bool Complete() const;           // every quality 1..100 known
};

// The qualities of the coarse pass, ascending: about 20, denser above 85.
const std::vector<int>& CoarseQualities();

// Every quality 1..100, each compressed by TJPEGImage exactly as Save As would (its length
// equals cjpeg -quality Q -baseline [-progressive] [-grayscale]), on all cores, the source
// shared and never copied per task. OnCoarse, when set, is called once (from an engine thread)
// with the coarse pass (about 20 qualities, denser above 85, the others 0) as soon as those are
// known, while the rest is still being computed; the coarse qualities are compressed first.
TSizeCurve ComputeSizeCurve(const TBitmap& source, const TAnalysisOptions& options,
                            const TCancelFlag& cancel,
                            const std::function<void(const TSizeCurve&)>& onCoarse = {},
                            const TAnalysisProgress& progress = {});

// Butteraugli distance per pixel of the source, row-major, Width x Height.
struct TDistanceMap {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<float> Values;
    bool Empty() const { return Values.empty(); }
};

// The read-outs of one decoded picture against its source (same width and height).
struct TReadouts {
    int Quality = 0;
    int64_t Bytes = 0;
    double BitsPerPixel = 0;
    double PsnrLuma = 0;             // dB; +infinity for identical pictures
    double PsnrRgb = 0;              // dB; +infinity for identical pictures (luma in grey mode)
    double Ssim = 0;                 // on luma, 11 x 11 Gaussian window, sigma 1.5
    std::optional<double> Butteraugli3Norm;  // empty when butteraugli is not available
    std::optional<double> ButteraugliMax;
    TDistanceMap Map;                // empty when not available or not asked for
};

// Compares decoded against source. In grey mode (options.Grayscale) the source's luma is
// compared, not its colours. Quality and bytes are copied into the result (bits per pixel is
// bytes * 8 / pixels). withMap asks for the per-pixel distance map.
TReadouts MeasureReadouts(const TBitmap& source, const TBitmap& decoded,
                          const TAnalysisOptions& options, int quality, int64_t bytes,
                          bool withMap, const TCancelFlag& cancel,
                          const TAnalysisProgress& progress = {});

// PSNR and SSIM alone (no butteraugli), for callers that need only these; the same figures as
// MeasureReadouts gives.
struct TSimilarity {
    double PsnrLuma = 0;
    double PsnrRgb = 0;
    double Ssim = 0;
};
TSimilarity MeasureSimilarity(const TBitmap& source, const TBitmap& decoded,
                              const TAnalysisOptions& options, const TCancelFlag& cancel,
                              const TAnalysisProgress& progress = {});

// PSNR and SSIM of the whole picture at each of the qualities, compressed and decoded as the
// preview does (the qualities side by side, one image per task), in the order given.
struct TQualitySimilarity {
    int Quality = 0;
    TSimilarity Similarity;
};
std::vector<TQualitySimilarity> MeasureSimilarityAt(const TBitmap& source, const TAnalysisOptions& options,
                                                    const std::vector<int>& qualities,
                                                    const TCancelFlag& cancel,
                                                    const TAnalysisProgress& progress = {});

// The butteraugli 3-norm at 10 to 13 qualities, measured on 8 to 16 full-resolution 256 x 256
// tiles sampled across the picture, refined near the target. Where butteraugli is not available
// the points hold the SSIM on the same tiles instead (Norm3 is then an SSIM, and the target an
// SSIM value: see SuggestionTarget).
struct TDistancePoint {
    int Quality = 0;
    double Norm3 = 0;
};
std::vector<TDistancePoint> ComputeDistanceCurve(const TBitmap& source,
                                                 const TAnalysisOptions& options, double target,
                                                 const TCancelFlag& cancel,
                                                 const TAnalysisProgress& progress = {});

// The default targets: a butteraugli 3-norm at 80 nits, and the SSIM used in its place where
// butteraugli is not available (the lowest quality whose SSIM is at least this value).
inline constexpr double DefaultButteraugliTarget = 1.5;
inline constexpr double DefaultSsimTarget = 0.98;
// The metric the suggestion uses here ("butteraugli" or "SSIM") and the target it applies for a
// requested one: the request itself, except that without butteraugli a request above 1 (a
// distance, never an SSIM) becomes DefaultSsimTarget.
std::string SuggestionMetric();
double SuggestionTarget(double requested);

// The lowest quality whose 3-norm is at most the target; where it is never reached, the knee
// of the size curve (TargetReached false). Metric says which measure was used: "butteraugli",
// or "SSIM" where butteraugli is not available (then the target is an SSIM value, see the
// engine's header for its default).
struct TSuggestion {
    int Quality = 0;
    int64_t Bytes = 0;
    bool TargetReached = false;
    std::string Metric;
    double Target = 0;
    int64_t SavedAgainst90 = 0;        // bytes at 90 minus Bytes
    double PercentSmallerThan90 = 0;
    int64_t SavedAgainstCurrent = 0;   // bytes at the current quality minus Bytes
};
TSuggestion Suggest(const TSizeCurve& sizes, const std::vector<TDistancePoint>& distances,
                    double target, int currentQuality);

// The knee of a size curve: the quality farthest below the straight line from quality 1 to 100
// (both axes scaled to 0..1), past which each step costs more bytes than the average step.
int SizeCurveKnee(const TSizeCurve& sizes);

// Whether the installed libjxl offers butteraugli (it was removed in libjxl 0.9).
bool ButteraugliAvailable();
// Butteraugli runs in the program pelorant-butteraugli, found beside the running program or in
// ../libexec/pelorant from it. Programs that live elsewhere (the tests and benchmarks, in other
// folders of the build) name the build's worker here; an empty path looks for it again.
void SetButteraugliWorker(const std::string& path);

// The largest source the analysis accepts (pixels), from its memory needs; larger sources are
// refused with an exception whose message says so in one line.
int64_t AnalysisPixelLimit();
// That message for a source of that many pixels, for those who refuse it before it is measured.
std::string PixelLimitMessage(int64_t pixels);
