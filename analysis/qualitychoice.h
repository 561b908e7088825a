// The quality choice: the one place where a target becomes a suggested quality. A request goes
// in (the source, the target, the bounds on the quality, the settings or the settings to search
// from); the stages come out as they are known (the size curve, the estimate, the whole-picture
// check) and at the end the answer with everything it rests on. The window's controller, the
// analyse command and the compress command each ask here and present what comes back; none of
// them puts the steps (the curves, the check, the suggestion) together itself, so the same
// request gives the same answer on every surface.
//
// What the decision is:
// - the target the engine applies is decided once (UsableTarget: a butteraugli kind without
//   butteraugli becomes the default SSIM target);
// - a byte budget takes the highest quality within the bounds whose exact size fits;
// - any other target takes the lowest quality whose whole picture meets it (CheckWholePicture,
//   started from the estimate: the distance curve's tiles, or for SSIM the whole picture's SSIM
//   at the curve's qualities), or with Check off the estimate's answer; where no quality meets
//   it, the knee of the size curve; for a JPEG source whose tables are the standard ones scaled
//   for a quality, that quality and its neighbours are measured too, and where a lower quality
//   than the bracket's passes, it is the answer;
// - with the settings search, the search (SearchSettings) picks the settings first and the
//   answer is then decided for those settings exactly as above; the wider search searches
//   progressive too, and after the check a few chroma qualities (CheckChromaQualities);
// - the quality is kept within Min and Max last; the answer says what the target asked for.
#pragma once

#include "analysis/analysis.h"

#include <functional>
#include <optional>
#include <vector>

struct TQualityRequest {
    TTarget Target = DefaultTarget();  // as asked for; the one applied is the answer's Goal
    int Min = 1;                       // the answer is kept within these
    int Max = 100;
    TAnalysisOptions Settings;  // the settings, or with Search those the search starts from
    bool Search = false;        // search chroma subsampling and Huffman tables from Settings
    // With Search, the wider space: progressive too, and with Check a few chroma qualities around
    // the answer's (CheckChromaQualities), each decided as the others.
    bool Wide = false;
    bool Check = true;  // false: the estimate's answer, not checked on the whole picture
    // The whole size curve and the distance curve even where the answer does not need them (the
    // window's plot, the analyse command's rows); else only what the answer needs.
    bool WholeCurves = true;
    // PSNR and SSIM of the whole picture at the distance curve's qualities (the analyse rows).
    bool Similarity = false;
    // The quality a JPEG source's tables were scaled for (ScaledTableQuality), 0 when none: it
    // and its neighbours are measured on the whole picture beside the bracket, since the damage
    // dips where the picture is quantised again by its own steps.
    int SourceQuality = 0;
    // The settings' complete size curve, when the caller has it already (a new target for the
    // same picture and settings); computed here when absent.
    std::optional<TSizeCurve> Sizes;
};

// The steps of the choice, for progress: each runs from 0 to 1 in turn (those that run).
enum class TQualityStage { Search, Sizes, Estimate, Check };

struct TQualityAnswer {
    TAnalysisOptions Settings;  // the answer's: those asked for, or the search's
    // The answer: its quality within the bounds, its bytes, the target applied (Goal), whether it
    // is reached, checked (Estimate false) and monotone, and its savings against quality 90 with
    // the settings asked for (when the size curve of those is known).
    TSuggestion Suggestion;
    // The quality the target asked for before the bounds moved it (the same when they did not).
    int Asked = 0;
    TSizeCurve Sizes;                            // Settings' sizes (every quality with WholeCurves)
    std::vector<TDistancePoint> Distances;       // Settings' distance curve on the tiles
    std::vector<TDistancePoint> Estimate;        // the points of the target's kind decided on
    std::vector<TQualitySimilarity> Similarity;  // with Similarity: at the curve's qualities
    std::optional<TWholeCheck> Check;            // the whole-picture check, when it ran
    std::optional<TSettingSearch> Search;        // with Search: one row per setting searched
};

// What the caller hears while the choice runs, each from the engine's threads (any thread),
// each optional.
struct TQualityStages {
    std::function<void(const TSizeCurve&)> Sizes;  // the coarse pass, then the whole curve
    // The distance curve, and the answer it gives before the check.
    std::function<void(const std::vector<TDistancePoint>&, const TSuggestion&)> Estimate;
    std::function<void(const TSettingSearch&)> Search;  // the search's coarse pass
    std::function<void(TQualityStage, double)> Progress;
};

// Runs the choice to its end on the calling thread (the engine's calls use all the processors);
// cancel stops it as every engine call (EAbort).
TQualityAnswer ChooseQuality(const TBitmap& source, const TQualityRequest& request,
                             const TCancelFlag& cancel, const TQualityStages& stages = {});
