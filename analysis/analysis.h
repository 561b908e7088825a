// Quality analysis: what each JPEG quality costs in bytes and in visible damage for one picture,
// and which quality to pick. The size curve compresses the picture at every quality exactly as
// Save As would; the read-outs compare one decoded quality with its source (PSNR, SSIM and the
// butteraugli distance); the distance curve samples butteraugli across the qualities; the
// suggestion picks the lowest quality that meets a distance target.
//
// Every call blocks its caller until done, runs its work on all the processors it may use, or
// on fewer when the picture is too large for its memory budget (analysis/jobs.h,
// AnalysisThreadsFor below), and can be cancelled from another thread. The bitmaps passed in are
// only read: callers pass bitmaps that share their pixels and that nobody writes to while the call
// runs. A source whose image carries an RGB profile other than sRGB (QImage::colorSpace, which the
// source loader sets) has its butteraugli distances measured through that profile in linear light,
// the decoded pictures taken to be in the same profile (the file written from it carries it); PSNR
// and SSIM measure the stored values. Nothing of libjxl or libjpeg shows in this header.
#pragma once

#include "jpeg/jpeg.h"  // the encoder settings only

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/target.h"

class TBitmap;  // platform/graphics.h; the source and decoded pictures (24-bit BGR or 8-bit)

// How each quality is compressed: the picture classes' own options, defaults as Save As writes
// a new image. Huffman tables change no pixel, so every distance and read-out depends on the
// chroma setting (and grey) only; progressive files are always optimised by the codec.
using TAnalysisOptions = TJPEGSettings;

// The settings in words, as every surface names them: "4:2:0, standard tables", "4:4:4,
// optimised", "4:2:2, progressive (optimised)", "grey, optimised"; a colour table at its own
// quality adds ", chroma at quality 70". Without the scans, for a line that names them before it
// ("progressive, 4:2:2, optimised"), a progressive file's tables are named as what they are,
// optimised, and the perceptual encoder's scans are left out.
std::string ChromaText(TJPEGChromaSubsampling chroma);  // "4:2:0", "4:2:2", "4:4:4"
std::string EncoderSettingsText(const TAnalysisOptions& options, bool scans = true);

// Cooperative cancellation shared by a caller and the engine's tasks. Any engine call that sees
// it set stops, releases what it made and throws EAbort. Encodes, decodes and the engine's own
// loops notice it within a row or a band of rows; a butteraugli call on a tile runs in a worker
// process that is killed within 10 ms of the flag being set (see analysis/butteraugli.cpp), so
// every stage stops within 100 ms and leaves no thread or process behind.
class TCancelFlag {
public:
    TCancelFlag() = default;
    // A flag of its own for work that may be stopped alone (a guess made beside the work a call
    // needs), which also reads as set while the call's own flag is. Only Cancelled() sees the
    // parent: Flag() is this flag's own state, so give the codec the parent itself.
    explicit TCancelFlag(const TCancelFlag& parent) : parent_(&parent) {}
    void Cancel() { cancelled_.store(true, std::memory_order_relaxed); }
    bool Cancelled() const
    {
        return cancelled_.load(std::memory_order_relaxed) || (parent_ && parent_->Cancelled());
    }
    void Reset() { cancelled_.store(false, std::memory_order_relaxed); }
    // The flag itself, for the picture classes' own cancellation (TJPEGImage::SetCancelFlag).
    const std::atomic<bool>& Flag() const { return cancelled_; }

private:
    std::atomic<bool> cancelled_{false};
    const TCancelFlag* parent_ = nullptr;
};

// Progress of one engine call, 0.0 to 1.0. Called from engine threads (any thread): must be
// cheap and thread-safe; the window posts it to its own thread.
using TAnalysisProgress = std::function<void(double fraction)>;

// Compressed sizes by quality. Bytes[q] for q = 1..100, 0 where not yet computed; index 0 unused.
struct TSizeCurve {
    std::array<int64_t, 101> Bytes{};
    bool Complete() const;  // every quality 1..100 known
};

// The qualities of the coarse pass, ascending: about 20, denser above 85.
const std::vector<int>& CoarseQualities();

// Every quality 1..100, each compressed by TJPEGImage exactly as Save As would (its length
// equals cjpeg -quality Q -baseline [-progressive] [-grayscale] [-sample HxV] [-optimize]), on
// all cores, the source shared and never copied per task. OnCoarse, when set, is called once
// (from an engine thread) with the coarse pass (about 20 qualities, denser above 85, the others
// 0) as soon as those are known, while the rest is still being computed; the coarse qualities
// are compressed first.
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
    double PsnrLuma = 0;  // dB; +infinity for identical pictures
    double PsnrRgb = 0;   // dB; +infinity for identical pictures (luma in grey mode)
    double Ssim = 0;      // on luma, 11 x 11 Gaussian window, sigma 1.5
    std::optional<double> Butteraugli3Norm;  // empty when butteraugli is not available
    std::optional<double> ButteraugliMax;
    TDistanceMap Map;  // empty when not available or not asked for
};

// Compares decoded against source. In grey mode (options.Grayscale) the source's luma is
// compared, not its colours. Quality and bytes are copied into the result (bits per pixel is
// bytes * 8 / pixels). withMap asks for the per-pixel distance map.
TReadouts MeasureReadouts(const TBitmap& source, const TBitmap& decoded,
                          const TAnalysisOptions& options, int quality, int64_t bytes, bool withMap,
                          const TCancelFlag& cancel, const TAnalysisProgress& progress = {});

// The read-outs of one quality as Save As writes it: the source compressed with the options (the
// very bytes a save writes), decoded for measuring (the accurate DCT, grey with no dither), then
// measured as above. Whatever decode the preview shows (fast DCT, dithered grey), these figures
// are those of the file.
TReadouts MeasureReadoutsAt(const TBitmap& source, const TAnalysisOptions& options, int quality,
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
std::vector<TQualitySimilarity> MeasureSimilarityAt(const TBitmap& source,
                                                    const TAnalysisOptions& options,
                                                    const std::vector<int>& qualities,
                                                    const TCancelFlag& cancel,
                                                    const TAnalysisProgress& progress = {});

// The measure the distance curve and the suggestion use: butteraugli's 3-norm at 80 nits, a
// distance to stay under; or, where the installed libjxl has no butteraugli, SSIM, a similarity
// to reach.
enum class TMetric { Butteraugli, Ssim };
// Its name as people and scripts read it: "butteraugli" or "SSIM".
const char* MetricName(TMetric metric);

// The butteraugli 3-norm at 10 to 13 qualities, estimated from 8 full-resolution 256 x 256 tiles
// of the picture, refined near the target. The tiles are stratified over a grid that covers the
// whole picture: every cell of the grid is ranked by how much a probe compression at quality 75
// damages it (its error against its own contrast), the ranking is cut into strata, and each
// stratum is measured on one of its cells and weighted by the pixels it holds; a picture of at
// most 8 cells is measured whole. Where butteraugli is not available the points hold the SSIM
// on the tiles instead (and the target is an SSIM value: see SuggestionTarget). These are
// estimates; the suggestion is checked on the whole picture (CheckWholePicture).
struct TDistancePoint {
    int Quality = 0;
    double MetricValue = 0;  // in SuggestionMetric(): a butteraugli 3-norm, or an SSIM
    double Max = 0;          // the largest distance on the measured tiles (butteraugli only)
};
// The value a point holds of the target's kind: its largest distance for a max-norm target, else
// the curve's own value (a 3-norm, or an SSIM where the points are SSIM).
double EstimateValueOf(const TTarget& target, const TDistancePoint& point);
std::vector<TDistancePoint> ComputeDistanceCurve(const TBitmap& source,
                                                 const TAnalysisOptions& options, double target,
                                                 const TCancelFlag& cancel,
                                                 const TAnalysisProgress& progress = {});
// The same, refined near a target of any kind (bytes: refined nowhere in particular).
std::vector<TDistancePoint> ComputeDistanceCurve(const TBitmap& source,
                                                 const TAnalysisOptions& options,
                                                 const TTarget& target, const TCancelFlag& cancel,
                                                 const TAnalysisProgress& progress = {});

// One quality measured on the whole picture: compressed exactly as Save As writes it, decoded
// for measuring (DecodeForMeasuring: the accurate DCT, grey with no dither), against the source
// (in grey mode its luma). Butteraugli only when asked for and available.
struct TWholeMeasure {
    int Quality = 0;
    int64_t Bytes = 0;
    TSimilarity Similarity;
    std::optional<double> Butteraugli3Norm;
    std::optional<double> ButteraugliMax;
    // The value of the target's kind (bytes for a byte target); NaN when not measured.
    double ValueOf(TTargetKind kind) const;
};
TWholeMeasure MeasureWholeAt(const TBitmap& source, const TAnalysisOptions& options, int quality,
                             bool withButteraugli, const TCancelFlag& cancel,
                             const TAnalysisProgress& progress = {});

// The suggestion decided on the whole picture: the lowest quality whose whole-picture value meets
// the target, with the quality below it measured on the whole picture too and missing it. The
// search starts where the estimate (points of the target's kind: the distance curve for
// butteraugli's kinds, whole-picture SSIM for SSIM; may be empty) says, and each next quality is
// read from the estimate scaled to the measurements so far, within the bracket they leave; it
// measures 2 qualities when the estimate is right, at most 10. Where quality 100 misses,
// Reached is false. A byte target needs no check (the size curve is exact): nothing is measured.
struct TWholeCheck {
    std::vector<TWholeMeasure> Measured;  // ascending by quality
    bool Reached = false;
    int Quality = 0;  // the lowest quality measured that meets the target (0: none)
    // False where the measures disagree with the order of the qualities (a higher quality measured
    // more damage than a lower one, a quality above Quality missing the target among them): the
    // damage does not fall steadily with quality there, and a higher quality is not necessarily
    // better.
    bool Monotone = true;
    // False when the search ended at its limit before the quality below was measured.
    bool Bracketed = false;
    // Qualities measured ahead on a guess, beside a needed one on threads it left idle, and how
    // many of them were dropped (stopped once the needed one's measure showed they were not
    // next, never waited for); the others are in Measured.
    int Guesses = 0;
    int GuessesDropped = 0;
};
// Candidates are qualities measured beside the bracket, where the damage may dip below its trend
// (a JPEG source's own quality and its neighbours), those below the bracket's answer and the few
// just above it only (no other can be the answer or say it is not monotone): where one of them,
// or a quality below it,
// meets the target, the lowest quality measured that meets it is the answer, and the qualities
// below it are measured one by one until one misses. Monotone is then false wherever a higher
// quality measured more damage than a lower one. Known holds measures of the same options made
// before the check (MeasureWholeAt): they are its first steps, not measured again.
TWholeCheck CheckWholePicture(const TBitmap& source, const TAnalysisOptions& options,
                              const TTarget& target, const std::vector<TDistancePoint>& estimate,
                              const TCancelFlag& cancel, const TAnalysisProgress& progress = {},
                              const std::vector<int>& candidates = {},
                              const std::vector<TWholeMeasure>& known = {});

// The same measure at the given qualities only, on the same tiles, in the order given.
std::vector<TDistancePoint> ComputeDistancesAt(const TBitmap& source,
                                               const TAnalysisOptions& options,
                                               const std::vector<int>& qualities,
                                               const TCancelFlag& cancel,
                                               const TAnalysisProgress& progress = {});

// The metric the distance curve and the suggestion use in this build, and the target it applies
// for a requested one: the request itself, except that without butteraugli a request above 1 (a
// distance, never an SSIM) becomes DefaultSsimTarget.
TMetric SuggestionMetric();
double SuggestionTarget(double requested);

// The lowest quality whose 3-norm is at most the target; where it is never reached, the knee
// of the size curve (TargetReached false). Metric says which measure was used: butteraugli, or
// SSIM where butteraugli is not available (then the target is an SSIM value, see the engine's
// header for its default).
struct TSuggestion {
    int Quality = 0;
    int64_t Bytes = 0;
    bool TargetReached = false;
    int64_t SavedAgainst90 = 0;  // bytes at 90 minus Bytes
    double PercentSmallerThan90 = 0;
    int64_t SavedAgainstCurrent = 0;  // bytes at the current quality minus Bytes
    TTarget Goal;                     // the target applied: its kind and value
    // The measure of the goal's kind (SSIM for an SSIM goal, else butteraugli) and its value.
    TMetric Metric() const
    {
        return Goal.Kind == TTargetKind::Ssim ? TMetric::Ssim : TMetric::Butteraugli;
    }
    double Target() const { return Goal.Value; }
    // True when the suggestion rests on sampled tiles alone, not checked on the whole picture.
    bool Estimate = true;
    bool Monotone = true;         // see TWholeCheck::Monotone
    std::optional<double> Value;  // the value of the target's kind at Quality, when known
    // The quality a JPEG source's tables were scaled for, when known (0: none): at that quality
    // the picture is quantised again by the same steps, which changes almost nothing.
    int SourceQuality = 0;
};
TSuggestion Suggest(const TSizeCurve& sizes, const std::vector<TDistancePoint>& distances,
                    double target, int currentQuality);
// The suggestion for a target of any kind. A byte target takes the highest quality whose exact
// size is at most the budget (where none fits, quality 1 with TargetReached false). The others
// take the whole-picture check when given (Estimate false), else the lowest quality of the
// estimate (points of the target's kind) that meets the target (Estimate true); where the target
// is never reached, the knee of the size curve.
TSuggestion Suggest(const TSizeCurve& sizes, const std::vector<TDistancePoint>& estimate,
                    const TTarget& target, int currentQuality, const TWholeCheck* check = nullptr);

// The knee of a size curve: the quality farthest below the straight line from quality 1 to 100
// (both axes scaled to 0..1), past which each step costs more bytes than the average step.
int SizeCurveKnee(const TSizeCurve& sizes);

// Whether the installed libjxl offers butteraugli (it was removed in libjxl 0.9).
bool ButteraugliAvailable();

// The work the engine has done since the program started, counted where it is done: every encode
// (and its pixels) and every butteraugli comparison (and the pixels compared, a tile with its
// context). What a search costs against one setting's analysis is the difference of two of these
// taken around each, the same on any machine and under any load.
struct TAnalysisWork {
    int64_t Encodes = 0;
    int64_t EncodedPixels = 0;
    int64_t ButteraugliCalls = 0;
    int64_t ButteraugliPixels = 0;
    TAnalysisWork operator-(const TAnalysisWork& before) const
    {
        return {Encodes - before.Encodes, EncodedPixels - before.EncodedPixels,
                ButteraugliCalls - before.ButteraugliCalls,
                ButteraugliPixels - before.ButteraugliPixels};
    }
};
TAnalysisWork AnalysisWorkDone();
// Butteraugli runs in the program pelorant-butteraugli, found beside the running program or in
// ../libexec/pelorant from it. Programs that live elsewhere (the tests and benchmarks, in other
// folders of the build) name the build's worker here; an empty path looks for it again.
void SetButteraugliWorker(const std::string& path);

// The threads each engine call starts, and so the butteraugli workers: the processors this
// process may use (its affinity mask, and its control group's CPU quota where one is set, the
// smaller), or the number set here (0: the processors again), as `--threads N` does.
unsigned AnalysisThreads();
void SetAnalysisThreads(unsigned threads);
// Ends and joins the threads the analysis keeps between its calls (the one that starts the
// butteraugli workers), so that none runs beside the static destructors of the program's end.
// Called once no engine call runs; a call after it starts them again.
void EndAnalysisThreads();

// The memory budget of one engine call: half the machine's memory, or what is set here for tests
// (0: that again), or a service's lower limit (SetMemoryLimit, platform/picturelimits.h). A call
// needs, for a picture of n pixels on t threads, n x the bytes a pixel costs whatever the threads,
// plus t x (n x the bytes a pixel costs each thread, plus one butteraugli worker):
// analysis/budget.cpp has the figures.
int64_t AnalysisMemoryBudget();
void SetAnalysisMemoryBudget(int64_t bytes);
// The bytes an engine call on a picture of this many pixels holds at most on this many threads,
// its butteraugli workers included, with the encoder of its settings (the perceptual encoder's
// calls weigh the codec's too, but it holds the more).
int64_t AnalysisBytesNeeded(int64_t pixels, unsigned threads, TJPEGEncoder encoder = ecCodec);
// The threads (and workers) an analysis of a picture of this many pixels runs on: all of
// AnalysisThreads() when they fit in the budget, else as many as fit; 0 when not even one does.
// The perceptual encoder's analysis holds more a thread than the codec's.
unsigned AnalysisThreadsFor(int64_t pixels, TJPEGEncoder encoder = ecCodec);
// The largest source the analysis accepts (pixels): the largest that fits on one thread. Larger
// sources are refused with an exception whose message says so in one line.
int64_t AnalysisPixelLimit(TJPEGEncoder encoder = ecCodec);
// That message for a source of that many pixels, for those who refuse it before it is measured.
std::string PixelLimitMessage(int64_t pixels, TJPEGEncoder encoder = ecCodec);

// --- the search over encoder settings (analysis/settingsearch.cpp) ---------------------------

// What one combination of the settings costs and gives. The size curve holds the coarse pass and
// every quality near this setting's answer (0 elsewhere, or every quality when Complete()); the
// distances are the chroma setting's curve, the same for both kinds of Huffman tables.
struct TSettingCurve {
    TAnalysisOptions Options;
    TSizeCurve Sizes;
    std::vector<TDistancePoint> Distances;
    // The points of the target's kind its answer is decided on: the distances, or for an SSIM
    // target where they hold butteraugli, the whole picture's SSIM at their qualities.
    std::vector<TDistancePoint> Estimate;
    TSuggestion Suggestion;  // this setting alone: its answer for the target
    // What the whole picture says of it once the answers are checked (CheckSearchedSettings):
    // Checked, its answer was measured there (Suggestion.Estimate false); MissedAt, it was left
    // after one quality measured there missing the target, the highest at which a file of it is
    // smaller than the leader's, so that no smaller file of it meets the target.
    bool Checked = false;
    int MissedAt = 0;
    // Left on its sizes and the order of the damage alone, nothing of it measured: each of its
    // files smaller than the leader's has tables no finer than a file measured missing the target.
    bool LeftOnSizes = false;
};

// The answer of the search: the best file for the target among every setting tried (see
// SearchSettings), its savings counted against the picture as it is saved now (quality 90 and the
// current quality, each with the caller's own options). Where no setting reaches the target, the
// caller's own options at their knee (a budget: at quality 1), TargetReached false.
struct TSettingSearch {
    std::vector<TSettingCurve> Curves;  // in the order of SearchedSettings
    TAnalysisOptions Settings;          // the winner's
    TSuggestion Suggestion;
    int64_t BytesAt90Now = 0;      // quality 90 with the caller's options
    bool Wide = false;             // the wider space: progressive and chroma qualities too
    bool EncodersWeighed = false;  // the perceptual encoder beside the codec's
};

// The combinations searched for the caller's options: chroma 4:2:0, 4:2:2, 4:4:4 (grey: one, as
// the setting changes no grey byte) times standard and optimised tables (progressive: one, as
// the codec optimises every progressive file). Progressive and grey stay as given; the caller's
// own combination is always among them. Wide, the wider space: every chroma setting baseline with
// both tables and progressive (the same pixels as baseline, other bytes), grey as given; the
// chroma qualities of their own are tried later, around the answer's quality
// (CheckChromaQualities).
std::vector<TAnalysisOptions> SearchedSettings(const TAnalysisOptions& options, bool wide = false);

// The settings of a search's answer in words and the search that chose them: EncoderSettingsText,
// and where the search weighed them, the chroma quality (the picture's own when not set apart)
// and the encoder: "4:2:0, optimised, chosen by the search over chroma subsampling and Huffman
// tables", "4:4:4, progressive (optimised), chroma at quality 60, codec encoder, chosen by the
// wider search over chroma subsampling, Huffman tables, progressive, chroma quality, encoder".
std::string SearchedSettingsText(const TSettingSearch& search, bool scans = true);
// What the search searched: "chroma subsampling and Huffman tables", "chroma subsampling, Huffman
// tables, progressive, chroma quality, encoder".
std::string SearchedOverText(const TSettingSearch& search);

// Searches quality x chroma x Huffman tables for the file that best meets the target, decided by
// the target's kind. A distance target (butteraugli's 3-norm or its max norm) or an SSIM target:
// the smallest file meeting it, each setting's lowest quality read from its distance curve (the
// sampled tiles, their largest distance for the max norm), or for SSIM, where the curves hold
// butteraugli, from the whole picture's SSIM. A byte budget: each setting's highest quality whose
// exact size fits, and of those the least damaged picture (butteraugli's 3-norm on the tiles, or
// SSIM where butteraugli is not available), the smaller file where two are alike; nothing fits:
// the caller's own options at quality 1, TargetReached false.
// First the coarse pass of the size curve for every combination (onCoarse receives it, the
// distances still empty), then the distance curve of each chroma setting and the sizes near its
// answer; a chroma setting that cannot beat the best answer so far (its largest file still
// smaller misses the target) is measured at that one quality only. Progress runs once from 0 to 1
// over all of it; cancel stops it as every engine call.
// Wide: over SearchedSettings(options, true).
TSettingSearch SearchSettings(const TBitmap& source, const TAnalysisOptions& options,
                              const TTarget& target, int currentQuality, const TCancelFlag& cancel,
                              const std::function<void(const TSettingSearch&)>& onCoarse = {},
                              const TAnalysisProgress& progress = {}, bool wide = false);

// The search's answers checked on the whole picture, and the winner chosen among checked answers
// (the search is updated in place: its winner, its answer and each curve's Checked and MissedAt).
// A distance or SSIM target: the chroma settings in the order of their estimated answers, the
// first checked (CheckWholePicture, with the candidates); each later one could still win only
// below the highest quality at which one of its tables is smaller than the leader's checked file,
// and is measured there on the whole picture first: where that misses, it is left (the damage
// falls as the quality rises, so its smaller files miss too), else it is checked and its answer
// is compared. Since the leader is always a checked answer, no setting is left against an
// estimate that the check would move. A byte budget: each setting's highest quality that fits,
// measured on the whole picture, and the least damage among them wins (the smaller file where two
// are alike). Where no setting reaches the target, the smallest file among the settings at the
// knee of the caller's own size curve. Returns the winner's whole-picture measures.
TWholeCheck CheckSearchedSettings(const TBitmap& source, TSettingSearch& search,
                                  const TAnalysisOptions& options, const TTarget& target,
                                  const std::vector<int>& candidates, const TCancelFlag& cancel,
                                  const TAnalysisProgress& progress = {});

// The wider search's chroma qualities, after the checked answer of the other settings: the
// answer's own setting (codec, colour) with its colour table at a quality of its own, first 10
// below the answer's quality, then 20 below where that gave the smaller file, else 10 above. Each
// is a new curve of the search (with Checked, MissedAt, LeftOnSizes as CheckSearchedSettings
// leaves them), decided as the other settings are and only where its files can still be smaller:
// its highest quality whose file is smaller than the answer's (a budget: whose file fits) is found
// on the sizes alone; where every such file has both tables no finer than a quality measured
// missing the target, it is left without a measure; else that quality is measured on the whole
// picture, and only where it meets the target is the setting checked: the qualities below it
// measured one by one until one misses (its files there are smaller still), so that its answer,
// as every checked answer, has the quality below it measured missing. A byte budget: each one's
// highest quality that fits, measured on the whole picture, the least damage wins. An SSIM target
// (luma alone, which no colour table changes), a grey picture, the perceptual encoder (its own
// colour tables) and an answer that misses the target try none. The search's winner, its answer and
// leaderCheck (the winner's whole-picture measures) are updated in place.
void CheckChromaQualities(const TBitmap& source, TSettingSearch& search, TWholeCheck& leaderCheck,
                          const TTarget& target, const TCancelFlag& cancel,
                          const TAnalysisProgress& progress = {});
