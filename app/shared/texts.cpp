/*
 * Builds the wording for measured figures and for a suggested quality, as plain strings with no
 * state kept between calls. Longer texts are put together from shared clauses:
 * SavedAgainstCurrentText closes the basis text, and SourceQualityNote is slipped into the full
 * sentence. The wording turns mainly on the target's kind, on whether it was reached and on
 * whether the result is only an estimate. Differences are printed without a sign, and words such
 * as "smaller" or "larger" carry the direction.
 */
#include "app/shared/texts.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

// A butteraugli target is a distance to stay under; an SSIM target a similarity to reach.
bool SsimTarget(const TSuggestion& s) { return s.Metric() == TMetric::Ssim; }

}  // namespace

std::string Fixed(double value, int decimals)
{
    // Both infinities give the same text; the sign is dropped.
    if (std::isinf(value))
        return "inf";
    char text[64];
    // 3.14159 with 2 decimals gives "3.14". At most 63 characters are kept, so a value of enormous
    // magnitude is cut short and does not overrun the buffer.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Decibels(double value)
{
    // PSNR divides by the mean squared error, so it is infinite when nothing differs, and no unit
    // is printed then.
    return std::isinf(value) ? "infinite (identical)" : Fixed(value, 2) + " dB";
}

std::vector<std::string> ReadoutLines(const TReadouts& r)
{
    std::vector<std::string> lines;
    lines.push_back("Quality " + std::to_string(r.Quality) + ": " + std::to_string(r.Bytes) +
                    " bytes, " + Fixed(r.BitsPerPixel, 3) + " bits per pixel");
    lines.push_back("PSNR " + Decibels(r.PsnrLuma) + " on luma, " + Decibels(r.PsnrRgb) +
                    " on RGB, against the source");
    lines.push_back("SSIM " + Fixed(r.Ssim, 4) + " on luma against the source (1 = identical)");
    // The two butteraugli figures are optional but shown as a pair; if either is missing, one line
    // says so, and the list has four lines either way.
    if (r.Butteraugli3Norm && r.ButteraugliMax)
        lines.push_back("butteraugli " + Fixed(*r.Butteraugli3Norm, 2) + " (3-norm), " +
                        Fixed(*r.ButteraugliMax, 2) + " (maximum) at 80 nits against the source");
    else
        lines.push_back("butteraugli: not available (the installed libjxl has no butteraugli)");
    return lines;
}

std::string SuggestionText(const TSuggestion& s)
{
    // Exactly 0 counts as smaller, so a suggestion of quality 90 itself reads "0.0 % smaller".
    const bool smaller = s.PercentSmallerThan90 >= 0;
    return "Suggested: " + std::to_string(s.Quality) + " (" + std::to_string(s.Bytes) + " bytes, " +
           Fixed(std::abs(s.PercentSmallerThan90), 1) + (smaller ? " % smaller" : " % larger") +
           " than quality 90)";
}

std::string SuggestionBasisText(const TSuggestion& s, int currentQuality)
{
    const bool ssim = SsimTarget(s);
    const std::string measure = ssim ? "SSIM on sampled tiles" : "butteraugli 3-norm";
    const std::string target = ssim ? Fixed(s.Target(), 3) : Fixed(s.Target(), 2) + " at 80 nits";
    std::string text;
    // The direction depends on the measure: SSIM rises with likeness, so its target is a floor,
    // while butteraugli is a distance and its target a ceiling.
    if (s.TargetReached)
        text = "the lowest quality with " + measure + (ssim ? " at least " : " at most ") + target;
    else
        text = measure + " " + target + " is reached at no quality: the knee of the size curve";
    return text + SavedAgainstCurrentText(s, currentQuality);
}

std::string SavedAgainstCurrentText(const TSuggestion& s, int currentQuality)
{
    // The empty clause lets SuggestionBasisText append the result without a test of its own.
    if (currentQuality < 1 || currentQuality > 100)
        return {};
    const int64_t saved = s.SavedAgainstCurrent;
    const std::string current = "the current quality " + std::to_string(currentQuality);
    if (saved == 0)
        return "; the same size as " + current;
    // A positive figure is a saving: 1200 reads "1200 bytes less", -1200 reads "1200 bytes more".
    return "; " + std::to_string(std::abs(saved)) + (saved > 0 ? " bytes less" : " bytes more") +
           " than " + current;
}

std::string SuggestionSentence(const TSuggestion& s, std::optional<double> valueBelow,
                               const TAnalysisOptions* searched, const std::string& searchedOver)
{
    const TTarget& goal = s.Goal;
    std::ostringstream out;
    out << "Suggested quality " << s.Quality;
    if (searched)
        out << ", " << EncoderSettingsText(*searched);
    if (s.Estimate)
        out << " (an estimate from sampled tiles, not checked on the whole picture)";
    out << ": " << s.Bytes << " bytes, ";
    // SSIM values crowd together near 1: with two decimals 0.9962 and 0.9958 would both print as
    // 1.00.
    const int decimals = goal.Kind == TTargetKind::Ssim ? 4 : 2;
    // The order of the branches matters: a byte budget keeps its own wording even for an estimate,
    // and only a checked quality target gets the measured value in brackets.
    if (goal.Kind == TTargetKind::Bytes) {
        if (s.TargetReached)
            out << "the highest quality whose exact size is " << TargetText(goal);
        else
            out << "the smallest: no quality fits in " << TargetText(goal);
    } else if (s.Estimate) {
        if (s.TargetReached)
            out << "the lowest quality measured with " << TargetText(goal);
        else
            out << "the knee of the size curve: no quality measured reaches " << TargetText(goal);
    } else if (s.TargetReached) {
        out << "the lowest quality whose whole picture has " << TargetText(goal) << " ("
            << Fixed(s.Value.value_or(0), decimals);
        // Shows what one step down would cost: with quality 82 suggested and 0.9958 measured below
        // it, this adds "; quality 81: 0.9958".
        if (valueBelow)
            out << "; quality " << s.Quality - 1 << ": " << Fixed(*valueBelow, decimals);
        out << ")";
        if (!s.Monotone)
            out << "; not monotone: a higher quality measured more damage than a lower one";
        // The note is often empty, so the separator is written only along with it.
        if (const std::string note = SourceQualityNote(s); !note.empty())
            out << "; " << note;
    } else {
        out << "the knee of the size curve: no quality's whole picture reaches "
            << TargetText(goal);
    }
    if (!ButteraugliAvailable() && goal.Kind == TTargetKind::Ssim)
        out << " (butteraugli is not available in this build)";
    if (searched)
        out << ", searched over " << searchedOver;
    // A file larger than quality 90's is "larger than", with the difference as a positive number.
    out << "; " << std::abs(s.SavedAgainst90) << " bytes ("
        << Fixed(std::abs(s.PercentSmallerThan90), 1) << " %) "
        << (s.SavedAgainst90 < 0 ? "larger" : "smaller") << " than quality 90"
        << (searched ? " with the settings given." : ".");
    return out.str();
}

std::string SuggestionMark(const TSuggestion& s)
{
    std::string mark;
    // When the target is missed, a byte budget is marked as the smallest file and the other
    // targets as the knee.
    if (s.TargetReached)
        mark = TargetKindName(s.Goal.Kind) + " target met: " + TargetText(s.Goal);
    else if (s.Goal.Kind == TTargetKind::Bytes)
        mark = "smallest: no quality within " + TargetText(s.Goal);
    else
        mark = "knee of the size curve";
    if (s.Estimate)
        mark += " (estimate)";
    return mark;
}

std::string SourceQualityNote(const TSuggestion& s)
{
    // The note needs a checked answer that meets its target at exactly the source's quality; a
    // SourceQuality below 1 stands for unknown.
    if (s.Estimate || !s.TargetReached || s.SourceQuality < 1 || s.Quality != s.SourceQuality)
        return {};
    const std::string q = std::to_string(s.Quality);
    return "the source was saved at " + q + "; compressing at " + q +
           " again changes almost nothing";
}

std::string DamagedSourceText(const std::string& codecWarning)
{
    return "The picture's file is damaged: the codec says \"" + codecWarning +
           "\"; the figures are those of the picture as it decoded.";
}
