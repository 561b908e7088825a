#include "app/cli/compressfile.h"

#include "analysis/jobs.h"
#include "analysis/qualitychoice.h"
#include "app/shared/commandrules.h"
#include "app/shared/safesave.h"
#include "app/shared/sourcepicture.h"
#include "app/shared/texts.h"
#include "jpeg/jpeg.h"
#include "platform/exceptions.h"
#include "platform/graphics.h"

#include <QJsonArray>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// --- choosing the quality -------------------------------------------------------------------

// The file's encode runs once the analysis has ended, so the perceptual encoder gets the threads
// the run gives this file now (all of them for one file; its share in a batch whose files run side
// by side, a share that grows as they run out), at most those the memory budget gave its
// analysis. Its bytes are the same on any number.
void Encode(TJPEGImage& image, const TBitmap& source, const TAnalysisOptions& o, int quality,
            const std::shared_ptr<const TJPEGMarkers>& markers,
            const std::optional<TJPEGDensity>& density, unsigned budgetThreads)
{
    image.Density = density;
    image.SetEncoding({o, quality});
    image.EncoderThreads = int(std::max(1u, std::min(EncodeThreads(), budgetThreads)));
    image.Markers = markers;
    image.Assign(const_cast<TBitmap*>(&source));  // only read: compression takes a shared copy
    image.EnsureCompressed();
}

// The quality for the target, or the highest within the budget, as the quality choice answers
// it for every surface (checked on the whole picture), kept within --min/--max; with the search,
// the settings too. The whole-picture measures of the check are kept for the summary.
void ChooseFor(const TSourcePicture& source, const TCompressSettings& s,
               const TAnalysisOptions& given, int64_t metadataBytes, TOutcome& out,
               std::vector<TWholeMeasure>& measured)
{
    TCancelFlag never;  // the command runs to the end; Ctrl+C ends the process
    TQualityRequest request;
    request.Settings = given;
    request.Search = s.Encoder.Search;
    request.Wide = s.Encoder.Wide;
    request.Min = s.Min;
    request.Max = s.Max;
    request.WholeCurves = false;
    request.SourceQuality = source.TableQuality;
    // A byte budget holds the kept metadata too: the picture's own bytes get what is left.
    request.Target =
        s.Choice == TQualityChoice::MaxBytes
            ? TTarget{TTargetKind::Bytes, double(std::max<int64_t>(1, s.MaxBytes - metadataBytes))}
            : s.Goal;
    const TQualityAnswer answer = ChooseQuality(*source.Picture, request, never);
    const TSuggestion& suggestion = answer.Suggestion;
    out.Settings = answer.Settings;
    out.Searched = answer.Search.has_value();
    if (answer.Search)
        out.SearchedText = SearchedSettingsText(*answer.Search, false);  // the scans said first
    out.Quality = suggestion.Quality;
    if (answer.Check)
        measured = answer.Check->Measured;
    if (s.Choice == TQualityChoice::MaxBytes) {
        if (suggestion.TargetReached) {
            out.How = "the highest within " + std::to_string(s.MaxBytes) + " bytes";
        } else {
            out.BudgetMissed = true;
            const int64_t smallest =
                answer.Sizes.Complete() ? answer.Sizes.Bytes[size_t(s.Min)] + metadataBytes : 0;
            out.How = "no quality fits " + std::to_string(s.MaxBytes) + " bytes";
            if (smallest > 0)
                out.How += " (the smallest is " + std::to_string(smallest) + " bytes at quality " +
                           std::to_string(s.Min) + ")";
        }
        return;
    }
    const TTarget& target = suggestion.Goal;
    out.DistanceKind = target.Kind;
    out.How = suggestion.TargetReached
                  ? "suggested for " + TargetText(target)
                  : "the knee of the size curve: no quality reaches " + TargetText(target);
    if (!suggestion.Monotone)
        out.How += "; the damage does not fall steadily with quality here";
    if (const std::string note = SourceQualityNote(suggestion); !note.empty())
        out.How += "; " + note;
    if (suggestion.Quality != answer.Asked)
        out.How += "; " + std::to_string(answer.Asked) +
                   (suggestion.Quality > answer.Asked ? " raised to --min" : " lowered to --max");
    // A quality raised to --min meets the target all the more; one lowered to --max misses it.
    out.TargetReached = suggestion.TargetReached && suggestion.Quality >= answer.Asked;
    out.AtKnee = !suggestion.TargetReached;
    if (!suggestion.TargetReached)
        out.Missed = "no quality reaches " + TargetText(target) + " with " +
                     EncoderSettingsText(out.Settings) +
                     "; written at the knee of the size curve, quality " +
                     std::to_string(suggestion.Quality);
    else if (suggestion.Quality < answer.Asked)
        out.Missed = TargetText(target) + " needs quality " + std::to_string(answer.Asked) +
                     "; written at --max " + std::to_string(suggestion.Quality);
    if (!suggestion.TargetReached && !out.Searched && !out.Settings.Grayscale)
        out.ColourLimit = ColourLimitText(*source.Picture, request);
}

// The distance of the file's picture from the source on the whole picture, in the target's
// kind (the 3-norm for a quality or a byte budget), as the analysis measures it: the picture's
// bytes are the file's but for the metadata, decoded plainly (accurate DCT, no dither).
void MeasureDistance(const TBitmap& source, const TCompressSettings& s,
                     const std::vector<TWholeMeasure>& known, TOutcome& out)
{
    // A target's own kind as the choice applied it; the 3-norm for a quality or a byte budget.
    TTargetKind kind =
        s.Choice == TQualityChoice::Target ? out.DistanceKind : TTargetKind::Butteraugli3Norm;
    if (kind == TTargetKind::Butteraugli3Norm && !ButteraugliAvailable())
        kind = TTargetKind::Ssim;
    TWholeMeasure m;
    const auto at = std::find_if(known.begin(), known.end(),
                                 [&](const TWholeMeasure& w) { return w.Quality == out.Quality; });
    if (at != known.end() && !std::isnan(at->ValueOf(kind))) {
        m = *at;
    } else {
        TCancelFlag never;
        m = MeasureWholeAt(source, out.Settings, out.Quality, kind != TTargetKind::Ssim, never);
    }
    out.DistanceKind = kind;
    const double value = m.ValueOf(kind);
    if (std::isnan(value))
        out.Notes.push_back("the distance could not be measured on a picture this small");
    else
        out.Distance = value;
}

// Writes every byte to standard output; false on a failure.
bool WriteToStandardOutput(TMemoryStream& bytes)
{
    const uint8_t* p = bytes.Memory();
    int64_t left = bytes.Size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, size_t(std::min<int64_t>(left, 1 << 20)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

}  // namespace

// --strip-if-needed: the budget's answer again with the metadata --strip leaves (the colour
// profile and the orientation, which change how the picture looks); that one is written only
// where it gives a higher quality, or any quality where the kept metadata leaves none. Out and
// measured hold the answer with the metadata kept, and take the other's where it wins.
void StripIfNeeded(const TSourcePicture& source, const TCompressSettings& s,
                   const TAnalysisOptions& given, TOutcome& out,
                   std::vector<TWholeMeasure>& measured,
                   std::shared_ptr<const TJPEGMarkers>& markers)
{
    std::vector<std::string> notes;  // those of the kept metadata are said already
    std::shared_ptr<const TJPEGMarkers> lean =
        OutputMarkers(source, given.Grayscale, TKeepMetadata::Look, &notes);
    const int64_t leanBytes = lean ? MarkerBytes(*lean) : 0;
    if (leanBytes >= out.MetadataBytes)
        return;  // nothing that --strip leaves out
    TOutcome stripped;
    std::vector<TWholeMeasure> strippedMeasured;
    ChooseFor(source, s, given, leanBytes, stripped, strippedMeasured);
    const bool better = (out.BudgetMissed && !stripped.BudgetMissed) ||
                        (!stripped.BudgetMissed && stripped.Quality > out.Quality);
    if (!better) {
        out.Notes.push_back("metadata kept: leaving it out would not raise the quality within " +
                            std::to_string(s.MaxBytes) + " bytes");
        return;
    }
    out.Notes.push_back(
        "metadata left out but the colour profile and orientation, since keeping its " +
        std::to_string(out.MetadataBytes - leanBytes) + " bytes would have meant " +
        (out.BudgetMissed ? std::string("no quality within the budget")
                          : "quality " + std::to_string(out.Quality) + " instead of " +
                                std::to_string(stripped.Quality)));
    out.Quality = stripped.Quality;
    out.How = stripped.How;
    out.Settings = stripped.Settings;
    out.Searched = stripped.Searched;
    out.SearchedText = stripped.SearchedText;
    out.BudgetMissed = stripped.BudgetMissed;
    out.MetadataBytes = leanBytes;
    measured = std::move(strippedMeasured);
    markers = std::move(lean);
}

// One input, start to end. Depends on nothing but the input and the settings.
TOutcome CompressOne(const TSourceFile& file, const std::string& output, const TCompressSettings& s)
{
    TOutcome out;
    out.Input = file.Name;
    out.Output = output;
    const TSourcePicture source = DecodeSourceFile(file);
    out.SourceBytes = source.FileBytes;
    out.Notes = source.Notes;
    out.Warning = source.Warning;
    if (!out.Warning.empty())
        out.Notes.push_back("the source is damaged: " + out.Warning);
    // A grey source is written as a grey file, as cjpeg writes a grey picture, unless
    // --no-grayscale keeps it in colour.
    const TAnalysisOptions given = s.Encoder.For(source.Grey);
    out.Threads = ThreadCountFor(int64_t(source.Picture->GetWidth()) * source.Picture->GetHeight(),
                                 given.Encoder);
    const TKeepMetadata keep = s.StripAll ? TKeepMetadata::None
                               : s.Strip  ? TKeepMetadata::Look
                                          : TKeepMetadata::All;
    std::shared_ptr<const TJPEGMarkers> markers =
        OutputMarkers(source, given.Grayscale, keep, &out.Notes);
    out.MetadataBytes = markers ? MarkerBytes(*markers) : 0;
    if (keep != TKeepMetadata::All && source.Markers && !source.Markers->empty())
        out.Notes.push_back(keep == TKeepMetadata::Look
                                ? "metadata left out but the colour profile and orientation"
                                : "metadata left out");

    out.Settings = given;
    std::vector<TWholeMeasure> measured;
    if (s.Choice == TQualityChoice::Fixed) {
        out.Quality = s.Quality;
        out.How = "as given";
    } else {
        ChooseFor(source, s, given, out.MetadataBytes, out, measured);
        if (s.StripIfNeeded)
            StripIfNeeded(source, s, given, out, measured, markers);
    }

    // Nothing is written that is not what was asked for: a file over the budget, or a damaged
    // source's picture (its missing part baked in as grey, the damage hidden for good) over the
    // source itself.
    if (out.BudgetMissed) {
        out.Status = TOutcome::Failed;
        out.Error = out.How;
        return out;
    }
    if (s.InPlace && !out.Warning.empty()) {
        out.Status = TOutcome::Failed;
        out.Error = "not replaced: the codec found it damaged (" + out.Warning +
                    "); write it to a new name with --output-dir DIR or --suffix S";
        out.Warning.clear();  // said in the error
        return out;
    }

    TJPEGImage image;
    Encode(image, *source.Picture, out.Settings, out.Quality, markers, source.Density,
           out.Threads->Used);
    out.OutputBytes = image.Shared()->Data->Size();
    MeasureDistance(*source.Picture, s, measured, out);
    if (!out.Missed.empty())
        out.Notes.push_back("the target is not met: " + out.Missed);
    if (!out.ColourLimit.empty())
        out.Notes.push_back(out.ColourLimit);

    if (s.SkipLarger && out.OutputBytes >= out.SourceBytes) {
        out.Status = TOutcome::SkippedLarger;
        return out;
    }
    if (output == "-") {
        TMemoryStream& bytes = *image.Shared()->Data;
        if (!WriteToStandardOutput(bytes))
            throw EWriteError(std::string("Cannot write to standard output: ") +
                              std::strerror(errno));
    } else {
        struct stat before {};
        const bool known = file.Name != "-" && ::stat(file.Name.c_str(), &before) == 0;
        try {
            SaveReplacingFile(image, output);
        } catch (const EWriteError&) {
            // The reason is the system's: errno is left by the call that failed.
            throw Exception("cannot write " + output + ": " + std::strerror(errno ? errno : EIO));
        } catch (const EFCreateError& e) {
            const int error = errno;
            throw Exception(std::string(e.what()) +
                            (error ? ": " + std::string(std::strerror(error)) : std::string()));
        }
        if (known && s.Preserve) {
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            if (::utimensat(AT_FDCWD, output.c_str(), times, 0) != 0)
                out.Notes.push_back(std::string("the modification time could not be kept: ") +
                                    std::strerror(errno));
        }
        if (known && s.InPlace && before.st_nlink > 1)
            out.Notes.push_back("the input had " + std::to_string(before.st_nlink) +
                                " names; the new file has this one only, the others keep the old "
                                "picture");
    }
    out.Status = TOutcome::Written;
    return out;
}
