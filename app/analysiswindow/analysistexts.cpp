/*
 * Turns the analysis's results into the sentences and plot series the window shows. Nothing is
 * kept between calls: the window passes in the controller's current suggestion, check or search
 * and puts what comes back into its labels and plots. The list of target kinds also fixes the
 * order of the window's target box, which finds a kind again by its index.
 */
#include "app/analysiswindow/analysistexts.h"

#include "app/shared/texts.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>

// Bytes stays last in both lists: the window writes its starting byte budget into the last entry
// of its per-kind values.
std::vector<TTargetKind> OfferedTargetKinds()
{
    if (!ButteraugliAvailable())
        return {TTargetKind::Ssim, TTargetKind::Bytes};
    return {TTargetKind::Butteraugli3Norm, TTargetKind::ButteraugliMax, TTargetKind::Ssim,
            TTargetKind::Bytes};
}

std::string GoalBasisText(const TSuggestion& s, const TWholeCheck* check, int currentQuality)
{
    const TTarget& goal = s.Goal;
    std::string text;
    // Tested before the check, so a byte budget is never called an estimate, whether or not a
    // check is passed.
    if (goal.Kind == TTargetKind::Bytes) {
        text = s.TargetReached
                   ? "the highest quality whose exact size is " + TargetText(goal)
                   : "no quality fits in " + TargetText(goal) + ": the smallest, quality 1";
    } else if (!check) {
        text = s.TargetReached ? "estimated from sampled tiles: the lowest quality measured with " +
                                     TargetText(goal)
                               : "estimated from sampled tiles: no quality measured reaches " +
                                     TargetText(goal) + ", so the knee of the size curve";
        text += "; checking it on the whole picture";
    } else if (s.TargetReached) {
        text = "the lowest quality whose whole picture has " + TargetText(goal);
        // Its own figure, and beside it the one of the quality below, as the command says them.
        const int decimals = goal.Kind == TTargetKind::Ssim ? 4 : 2;
        // Starts from the suggestion's own value, which a measurement at the same quality
        // replaces; below stays empty when the check did not measure that quality.
        std::optional<double> own = s.Value, below;
        for (const TWholeMeasure& m : check->Measured) {
            const double value = m.ValueOf(goal.Kind);
            // A NaN would otherwise replace a usable figure and be printed.
            if (std::isnan(value))
                continue;
            if (m.Quality == s.Quality)
                own = value;
            if (m.Quality == s.Quality - 1)
                below = value;
        }
        if (own || below) {
            text += " (";
            if (own)
                text += Fixed(*own, decimals);
            // With both figures at quality 71 this gives the form " (1.02; quality 70: 1.10)"; the
            // separator goes when only the lower one is known.
            if (below)
                text += std::string(own ? "; " : "") + "quality " + std::to_string(s.Quality - 1) +
                        ": " + Fixed(*below, decimals);
            text += ")";
        }
        if (!s.Monotone)
            text += "; the damage does not fall steadily with quality here: a higher quality "
                    "measured worse";
        if (const std::string note = SourceQualityNote(s); !note.empty())
            text += "; " + note;
    } else {
        text =
            "no quality's whole picture has " + TargetText(goal) + ": the knee of the size curve";
    }
    return text + SavedAgainstCurrentText(s, currentQuality);
}

namespace {

// 212431 as "212,431".
std::string Grouped(int64_t value)
{
    std::string digits = std::to_string(value < 0 ? -value : value);
    // Works from the right, so an insertion never shifts the places still to come: "212431" gets
    // its comma at 3, then i is 0 and the loop ends. The signed index lets "42" start at -1 and
    // skip the loop.
    for (int i = int(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(size_t(i), ",");
    return (value < 0 ? "-" : "") + digits;
}

}  // namespace

std::string SettingsSuggestionText(const TSettingSearch& search)
{
    const TSuggestion& s = search.Suggestion;
    // The sign only picks the word, as the figure is printed without it; zero reads as smaller.
    const bool smaller = s.PercentSmallerThan90 >= 0;
    std::string text = "Suggested: quality " + std::to_string(s.Quality) + ", " +
                       EncoderSettingsText(search.Settings) + ": " + Grouped(s.Bytes) + " bytes, " +
                       Fixed(std::abs(s.PercentSmallerThan90), 0) +
                       (smaller ? " % smaller" : " % larger") + " than quality 90 as saved now";
    if (!s.TargetReached)
        text += " (no setting reaches the target: the knee of the size curve)";
    return text;
}

std::vector<TQualityPlotSeries> SearchSeries(const TSettingSearch& search)
{
    std::vector<TQualityPlotSeries> series;
    for (size_t i = 0; i < search.Curves.size(); ++i) {
        const TSettingCurve& c = search.Curves[i];
        TQualityPlotSeries s;
        s.Name = EncoderSettingsText(c.Options);
        s.Bytes = c.Sizes.Bytes;
        for (const TDistancePoint& p : c.Distances)
            s.Distances.emplace_back(p.Quality, p.MetricValue);
        // The colour follows the curve's place in the search, so reordering the curves recolours
        // them.
        s.Colour = SeriesColour(i);
        series.push_back(std::move(s));
    }
    return series;
}
