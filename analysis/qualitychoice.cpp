// The quality choice: the steps of a suggestion, in their one order (see qualitychoice.h).
#include "analysis/qualitychoice.h"

#include "analysis/compression.h"

#include <algorithm>

namespace {

TAnalysisProgress StageProgress(const TQualityStages& stages, TQualityStage stage)
{
    if (!stages.Progress)
        return {};
    return [&stages, stage](double f) { stages.Progress(stage, f); };
}

// The exact size of one quality with the settings, from what is known or by one encode.
int64_t BytesAt(const TBitmap& source, const TAnalysisOptions& settings, const TSizeCurve& sizes,
                const std::optional<TWholeCheck>& check, int quality, const TCancelFlag& cancel)
{
    if (sizes.Bytes[size_t(quality)] > 0)
        return sizes.Bytes[size_t(quality)];
    if (check)
        for (const TWholeMeasure& m : check->Measured)
            if (m.Quality == quality)
                return m.Bytes;
    return CompressedBytes(*CompressedAt(*Source24(source), settings, quality, cancel));
}

}  // namespace

TQualityAnswer ChooseQuality(const TBitmap& source, const TQualityRequest& request,
                             const TCancelFlag& cancel, const TQualityStages& stages)
{
    TQualityAnswer answer;
    const TTarget target = UsableTarget(request.Target);
    const bool budget = target.Kind == TTargetKind::Bytes;
    const int low = std::clamp(request.Min, 1, 100), high = std::clamp(request.Max, low, 100);
    answer.Settings = request.Settings;

    // The settings first, when they are searched for; the search's curve of the winning chroma
    // setting is the distance curve below.
    if (request.Search) {
        answer.Search = SearchSettings(source, request.Settings, target, 0, cancel, stages.Search,
                                       StageProgress(stages, TQualityStage::Search), request.Wide);
        answer.Settings = answer.Search->Settings;
        for (const TSettingCurve& c : answer.Search->Curves)
            if (c.Options == answer.Settings)
                answer.Distances = c.Distances;
    }
    const TAnalysisOptions& settings = answer.Settings;

    // The sizes: every quality where they are shown or a budget reads them.
    if (request.Sizes && request.Sizes->Complete() && settings == request.Settings)
        answer.Sizes = *request.Sizes;
    else if (request.WholeCurves || budget)
        answer.Sizes = ComputeSizeCurve(source, settings, cancel, stages.Sizes,
                                        StageProgress(stages, TQualityStage::Sizes));
    if (stages.Sizes && answer.Sizes.Complete())
        stages.Sizes(answer.Sizes);

    // The estimate: the distance curve on the tiles, refined near the target; for an SSIM target
    // where the curve holds butteraugli, the whole picture's SSIM at the curve's qualities.
    if (answer.Distances.empty() && (request.WholeCurves || !budget))
        answer.Distances = ComputeDistanceCurve(source, settings, target, cancel,
                                                StageProgress(stages, TQualityStage::Estimate));
    const bool ssimOnWhole = target.Kind == TTargetKind::Ssim && ButteraugliAvailable();
    if (request.Similarity || (ssimOnWhole && !budget)) {
        std::vector<int> qualities;
        for (const TDistancePoint& p : answer.Distances)
            qualities.push_back(p.Quality);
        answer.Similarity = MeasureSimilarityAt(source, settings, qualities, cancel);
    }
    answer.Estimate = answer.Distances;
    if (ssimOnWhole) {
        answer.Estimate.clear();
        for (const TQualitySimilarity& s : answer.Similarity)
            answer.Estimate.push_back({s.Quality, s.Similarity.Ssim, 0});
    }
    if (stages.Estimate && !budget)
        stages.Estimate(answer.Distances, Suggest(answer.Sizes, answer.Estimate, target, 0));

    // The check on the whole picture, then the answer it gives.
    std::vector<int> candidates;
    if (request.SourceQuality >= 1 && request.SourceQuality <= 100)
        candidates = {request.SourceQuality - 1, request.SourceQuality, request.SourceQuality + 1};
    if (request.Check && answer.Search) {
        // The search's answers compared once checked: the winner may change here.
        answer.Check =
            CheckSearchedSettings(source, *answer.Search, request.Settings, target, candidates,
                                  cancel, StageProgress(stages, TQualityStage::Check));
        if (request.Wide)
            CheckChromaQualities(source, *answer.Search, *answer.Check, target, cancel);
        if (!(answer.Search->Settings == settings)) {
            answer.Settings = answer.Search->Settings;
            for (const TSettingCurve& c : answer.Search->Curves)
                if (c.Options == answer.Settings) {
                    answer.Distances = c.Distances;
                    answer.Estimate = c.Estimate;
                }
            answer.Sizes = {};
            if (request.WholeCurves || budget)
                answer.Sizes = ComputeSizeCurve(source, answer.Settings, cancel);
            if (request.Similarity) {
                std::vector<int> qualities;
                for (const TDistancePoint& p : answer.Distances)
                    qualities.push_back(p.Quality);
                answer.Similarity = MeasureSimilarityAt(source, answer.Settings, qualities, cancel);
            }
        }
    } else if (request.Check && !budget) {
        answer.Check = CheckWholePicture(source, settings, target, answer.Estimate, cancel,
                                         StageProgress(stages, TQualityStage::Check), candidates);
    }
    const TWholeCheck* check = answer.Check ? &*answer.Check : nullptr;
    TSuggestion s = Suggest(answer.Sizes, answer.Estimate, target, 0, check);
    if (answer.Search && request.Check && !answer.Search->Suggestion.TargetReached) {
        // No setting reaches it: the search's smallest file at the knee.
        s.Quality = answer.Search->Suggestion.Quality;
        s.TargetReached = false;
    }
    if (!s.TargetReached && !budget && !answer.Sizes.Complete()) {
        // The knee needs the whole size curve.
        answer.Sizes = ComputeSizeCurve(source, settings, cancel);
        s = Suggest(answer.Sizes, answer.Estimate, target, 0, check);
    }
    if (budget) {
        // The highest quality within the bounds that fits; none: the lowest bound, not reached.
        s.TargetReached = false;
        s.Quality = low;
        for (int q = high; q >= low && !s.TargetReached; --q)
            if (target.MetBy(double(answer.Sizes.Bytes[size_t(q)]))) {
                s.Quality = q;
                s.TargetReached = true;
            }
    }
    answer.Asked = s.Quality;
    s.Quality = std::clamp(s.Quality, low, high);
    if (s.Quality != answer.Asked)
        s.Value.reset();
    // A search's check measures each chroma setting with its first tables, so the answer's bytes
    // are its own curve's (or one encode), never the check's.
    std::optional<TSizeCurve> searched;
    if (answer.Search)
        for (const TSettingCurve& c : answer.Search->Curves)
            if (c.Options == settings && !answer.Sizes.Complete())
                searched = c.Sizes;
    s.Bytes = searched ? BytesAt(source, settings, *searched, std::nullopt, s.Quality, cancel)
                       : BytesAt(source, settings, answer.Sizes, answer.Check, s.Quality, cancel);
    if (budget)
        s.Value = double(s.Bytes);

    // Savings against quality 90 as the settings asked for write it.
    const int64_t at90 = answer.Search ? answer.Search->BytesAt90Now : answer.Sizes.Bytes[90];
    s.SavedAgainst90 = at90 > 0 ? at90 - s.Bytes : 0;
    s.PercentSmallerThan90 = at90 > 0 ? 100.0 * double(s.SavedAgainst90) / double(at90) : 0.0;
    s.SavedAgainstCurrent = 0;
    s.SourceQuality = request.SourceQuality;
    answer.Suggestion = s;
    if (answer.Search)
        answer.Search->Suggestion = s;  // the search's answer is the one checked here
    return answer;
}
