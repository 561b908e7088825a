#include "app/cli/compresscommand.h"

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

namespace fs = std::filesystem;

namespace {

struct TOutcome {
    enum TStatus { Written, SkippedLarger, SkippedExisting, Failed };
    TStatus Status = Failed;
    std::string Input;
    std::string Output;
    int Quality = 0;
    std::string How;  // how the quality was chosen, in words
    int64_t SourceBytes = 0;
    int64_t OutputBytes = 0;         // the whole file written (or that would have been)
    int64_t MetadataBytes = 0;       // of which the kept metadata
    std::optional<double> Distance;  // of the whole picture, in DistanceKind
    TTargetKind DistanceKind = TTargetKind::Butteraugli3Norm;
    std::vector<std::string> Notes;
    std::string Error;
    bool BudgetMissed = false;  // --max-bytes: not even --min fits
    // --target: whether the file written meets it (none for --quality and --max-bytes), and when
    // it does not, why, in words; and where another chroma subsampling meets it, that setting's
    // answer.
    std::optional<bool> TargetReached;
    bool AtKnee = false;  // no quality meets the target: written at the knee of the size curve
    std::string Missed;
    std::string ColourLimit;
    std::string Warning;        // the codec's warning about a damaged JPEG source
    TAnalysisOptions Settings;  // what the file was (or would have been) written with
    bool Searched = false;      // chosen by the search over chroma and tables
};

bool IsJpegExtension(const std::string& extension)
{
    std::string e = extension;
    std::transform(e.begin(), e.end(), e.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return e == ".jpg" || e == ".jpeg" || e == ".jpe" || e == ".jfif";
}

// --- choosing the quality -------------------------------------------------------------------

void Encode(TJPEGImage& image, const TBitmap& source, const TAnalysisOptions& o, int quality,
            const std::shared_ptr<const TJPEGMarkers>& markers,
            const std::optional<TJPEGDensity>& density)
{
    image.Density = density;
    image.SetEncoding({o, quality});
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
    // A grey source is written as a grey file, as cjpeg writes a grey picture.
    TAnalysisOptions given = s.Encoder.Options;
    if (source.Grey)
        given.Grayscale = true;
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
    Encode(image, *source.Picture, out.Settings, out.Quality, markers, source.Density);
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

// --- running many: all cores, within the memory budget --------------------------------------

// Admits files while their pictures fit in the budget together; a file larger than the whole
// budget runs once nothing else does.
class TMemoryGate {
public:
    explicit TMemoryGate(int64_t budget) : budget_(budget) {}
    void Acquire(int64_t bytes)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return inUse_ == 0 || inUse_ + bytes <= budget_; });
        inUse_ += bytes;
    }
    void Release(int64_t bytes)
    {
        {
            std::lock_guard lock(mutex_);
            inUse_ -= bytes;
        }
        changed_.notify_all();
    }

private:
    int64_t budget_;
    int64_t inUse_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
};

// What one file holds at most while it runs: its bytes twice (read, and in the JPEG class), the
// picture through the chain of a preview (graphics.h), the analysis's planes and maps, and one
// butteraugli worker.
int64_t FileMemory(const TSourceFile& file)
{
    return 2 * file.Bytes->Size() + file.Pixels() * (PictureChainBytesPerPixel + 21) +
           (int64_t(128) << 20);
}

// --- the summary ----------------------------------------------------------------------------

const char* StatusName(TOutcome::TStatus status)
{
    switch (status) {
    case TOutcome::Written:
        return "written";
    case TOutcome::SkippedLarger:
        return "kept: not smaller";
    case TOutcome::SkippedExisting:
        return "skipped: output exists";
    case TOutcome::Failed:
        break;
    }
    return "failed";
}

std::string Percent(int64_t before, int64_t after)
{
    if (before <= 0)
        return "";
    const double p = 100.0 * double(before - after) / double(before);
    return p >= 0 ? Fixed(p, 1) + " % smaller" : Fixed(-p, 1) + " % larger";
}

std::string DistanceName(const TOutcome& o)
{
    return o.DistanceKind == TTargetKind::Ssim ? "SSIM" : TargetKindName(o.DistanceKind);
}

std::string DistanceText(const TOutcome& o)
{
    if (!o.Distance)
        return "";
    return o.DistanceKind == TTargetKind::Ssim
               ? "SSIM " + Fixed(*o.Distance, 4) + " against the source"
               : DistanceName(o) + " " + Fixed(*o.Distance, 2) + " at 80 nits";
}

std::string Notes(const TOutcome& o)
{
    std::string text;
    for (const std::string& n : o.Notes)
        text += (text.empty() ? "" : "; ") + n;
    return text;
}

// The settings written with, in the table's words.
std::string SettingsText(const TOutcome& o)
{
    return (o.Settings.Progressive ? "progressive, " : "baseline, ") +
           EncoderSettingsText(o.Settings) +
           (o.Searched ? ", chosen by the search over chroma subsampling and Huffman tables" : "");
}

std::string TableLine(const TOutcome& o)
{
    std::ostringstream line;
    const std::string to = o.Output == "-" ? "standard output" : o.Output;
    switch (o.Status) {
    case TOutcome::SkippedExisting:
        line << o.Input << ": skipped, " << to << " exists";
        return line.str();
    case TOutcome::SkippedLarger:
        line << o.Input << ": kept as it was, quality " << o.Quality << " (" << o.How << "), "
             << SettingsText(o) << ", gives " << o.OutputBytes << " bytes, not fewer than its "
             << o.SourceBytes;
        break;
    case TOutcome::Written:
        line << o.Input << " -> " << to << ": quality " << o.Quality << " (" << o.How << "), "
             << SettingsText(o) << ", " << o.SourceBytes << " -> " << o.OutputBytes << " bytes ("
             << Percent(o.SourceBytes, o.OutputBytes) << "; "
             << (o.MetadataBytes > 0
                     ? "including " + std::to_string(o.MetadataBytes) + " bytes of kept metadata"
                     : "no metadata")
             << ")";
        break;
    case TOutcome::Failed:
        line << o.Input << ": failed: " << o.Error;
        return line.str();
    }
    if (o.Distance)
        line << ", " << DistanceText(o);
    if (!o.Notes.empty())
        line << " [" << Notes(o) << "]";
    return line.str();
}

std::string CsvHeader()
{
    return std::string("input,output,status,quality,how,source_bytes,output_bytes,"
                       "metadata_bytes_included,distance,distance_metric,") +
           SettingsCsvHeader + ",target_reached,notes\n";
}

std::string CsvLine(const TOutcome& o)
{
    std::ostringstream line;
    const bool measured = o.Status == TOutcome::Written || o.Status == TOutcome::SkippedLarger;
    line << CsvField(o.Input) << ',' << CsvField(o.Output) << ',' << CsvField(StatusName(o.Status))
         << ',' << (measured ? std::to_string(o.Quality) : "") << ',' << CsvField(o.How) << ','
         << (measured ? std::to_string(o.SourceBytes) : "") << ','
         << (measured ? std::to_string(o.OutputBytes) : "") << ','
         << (measured ? std::to_string(o.MetadataBytes) : "") << ','
         << (o.Distance ? Fixed(*o.Distance, 4) : "") << ','
         << CsvField(o.Distance ? DistanceName(o) : "") << ','
         << (measured ? SettingsCsvFields(o.Settings) : NoSettingsCsvFields) << ','
         << (measured && o.TargetReached ? (*o.TargetReached ? "yes" : "no") : "") << ','
         << CsvField(o.Status == TOutcome::Failed ? o.Error : Notes(o)) << '\n';
    return line.str();
}

QJsonObject JsonObject(const TOutcome& o)
{
    QJsonObject j{{"input", JsonText(o.Input)},
                  {"output", JsonText(o.Output)},
                  {"status", StatusName(o.Status)}};
    if (o.Status == TOutcome::Written || o.Status == TOutcome::SkippedLarger) {
        j["quality"] = o.Quality;
        j["how"] = JsonText(o.How);
        j["source_bytes"] = qint64(o.SourceBytes);
        j["output_bytes"] = qint64(o.OutputBytes);
        j["metadata_bytes_included"] = qint64(o.MetadataBytes);
        AddSettingsJson(j, o.Settings);
        j["searched"] = o.Searched;
        if (o.TargetReached) {
            j["target_reached"] = *o.TargetReached;
            if (!o.Missed.empty())
                j["reason"] = JsonText(o.Missed);
            if (!o.ColourLimit.empty())
                j["colour_limit"] = JsonText(o.ColourLimit);
        }
    }
    if (o.Distance) {
        j["distance"] = JsonNumber(*o.Distance, 4);
        j["distance_metric"] = JsonText(DistanceName(o));
    }
    if (o.Status == TOutcome::Failed)
        j["error"] = JsonText(o.Error);
    QJsonArray notes;
    for (const std::string& n : o.Notes)
        notes.append(JsonText(n));
    j["notes"] = notes;
    return j;
}

struct TTotals {
    int Written = 0, Skipped = 0, Failed = 0;
    int64_t Before = 0, After = 0;
    void Add(const TOutcome& o)
    {
        if (o.Status == TOutcome::Written) {
            ++Written;
            Before += o.SourceBytes;
            After += o.OutputBytes;
        } else if (o.Status == TOutcome::Failed) {
            ++Failed;
        } else {
            ++Skipped;
        }
    }
};

// Prints the outcomes in the inputs' order as they become known.
class TSummary {
public:
    TSummary(const TCompressSettings& s, std::FILE* out, std::FILE* err, size_t count)
        : s_(s), out_(out), err_(err), outcomes_(count)
    {
        if (s_.Quiet)
            return;
        if (s_.Format == TOutputFormat::Csv)
            std::fputs(CsvHeader().c_str(), out_);
        else if (s_.Format == TOutputFormat::Json)
            std::fputs("{\"files\": [", out_);
        std::fflush(out_);
    }
    void Done(size_t index, TOutcome outcome)
    {
        std::lock_guard lock(mutex_);
        outcomes_[index] = std::move(outcome);
        while (next_ < outcomes_.size() && outcomes_[next_])
            Print(*outcomes_[next_++]);
    }
    int Finish()
    {
        if (!s_.Quiet) {
            const std::string total = TotalText();
            if (s_.Format == TOutputFormat::Table)
                std::fprintf(out_, "%s\n", total.c_str());
            else if (s_.Format == TOutputFormat::Json) {
                const QJsonObject totals{{"written", totals_.Written},
                                         {"skipped", totals_.Skipped},
                                         {"failed", totals_.Failed},
                                         {"source_bytes", qint64(totals_.Before)},
                                         {"output_bytes", qint64(totals_.After)},
                                         {"text", JsonText(total)}};
                std::fprintf(out_, "%s],\n \"total\": %s}\n", printed_ ? "\n" : "",
                             JsonDocumentText(totals, false).c_str());
            }
        }
        // A summary nobody receives (a full disk, a closed standard output) is a failure of its
        // own, said once.
        if ((std::fflush(out_) != 0 || std::ferror(out_) != 0) && !s_.Quiet) {
            const int error = errno ? errno : EIO;
            std::fprintf(err_, "pelorant: cannot write the summary: %s\n", std::strerror(error));
            return 1;
        }
        return totals_.Failed > 0 || missed_ ? 1 : 0;
    }

private:
    void Print(const TOutcome& o)
    {
        totals_.Add(o);
        if (o.Status == TOutcome::Failed)
            std::fprintf(err_, "pelorant: %s: %s\n", o.Input.c_str(), o.Error.c_str());
        if (!o.Warning.empty()) {
            missed_ = true;
            std::fprintf(err_, "pelorant: %s: %s\n", o.Input.c_str(), o.Warning.c_str());
        }
        // A file written at the knee misses its target: not a success, as a budget not met is
        // not. One that --max holds below the target's quality is what the bound asked for: the
        // warning says so, the status stays.
        if (o.TargetReached == false &&
            (o.Status == TOutcome::Written || o.Status == TOutcome::SkippedLarger)) {
            if (o.AtKnee)
                missed_ = true;
            std::fprintf(err_, "pelorant: %s: warning: the target is not met: %s\n",
                         o.Input.c_str(), o.Missed.c_str());
            if (!o.ColourLimit.empty())
                std::fprintf(err_, "pelorant: %s: %s\n", o.Input.c_str(), o.ColourLimit.c_str());
        }
        std::fflush(err_);
        if (s_.Quiet)
            return;
        if (s_.Format == TOutputFormat::Table) {
            if (o.Status != TOutcome::Failed)
                std::fprintf(out_, "%s\n", TableLine(o).c_str());
        } else if (s_.Format == TOutputFormat::Csv) {
            std::fputs(CsvLine(o).c_str(), out_);
        } else {
            std::fprintf(out_, "%s\n  %s", printed_ ? "," : "",
                         JsonDocumentText(JsonObject(o), false).c_str());
        }
        printed_ = true;
        std::fflush(out_);
    }
    std::string TotalText() const
    {
        const TTotals& t = totals_;
        std::ostringstream line;
        line << outcomes_.size() << (outcomes_.size() == 1 ? " file: " : " files: ") << t.Written
             << " written, " << t.Skipped << " skipped, " << t.Failed << " failed";
        if (t.Written > 0)
            line << "; " << t.Before << " -> " << t.After << " bytes written ("
                 << Percent(t.Before, t.After) << ")";
        return line.str();
    }

    const TCompressSettings& s_;
    std::FILE* out_;
    std::FILE* err_;
    std::vector<std::optional<TOutcome>> outcomes_;
    size_t next_ = 0;
    bool printed_ = false;
    bool missed_ = false;
    TTotals totals_;
    std::mutex mutex_;
};

// What keeps an input from being replaced by JPEG data in place; empty when nothing does.
std::string InPlaceProblem(const std::string& name)
{
    if (name == "-")
        return "";
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";  // the run says why when it reads it
    uint8_t head[12] = {};
    ssize_t n = 0;
    do
        n = ::read(fd, head, sizeof head);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    const auto starts = [&](const char* magic, size_t size) {
        return n >= ssize_t(size) && std::memcmp(head, magic, size) == 0;
    };
    const char* kind = nullptr;
    if (starts("\x89PNG", 4))
        kind = "PNG";
    else if (starts("BM", 2))
        kind = "Windows bitmap";
    else if (starts("II*\0", 4) || starts("MM\0*", 4))
        kind = "TIFF";
    else if (starts("RIFF", 4) && n >= 12 && std::memcmp(head + 8, "WEBP", 4) == 0)
        kind = "WebP";
    else if (starts("GIF8", 4))
        kind = "GIF";
    else if (!starts("\xFF\xD8\xFF", 3))
        kind = "no JPEG";
    if (kind)
        return std::string("it is ") + (kind[0] == 'n' ? "" : "a ") + kind + " file";
    std::string extension = fs::path(name).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    static const char* const others[] = {".png", ".bmp", ".tif", ".tiff", ".webp", ".gif",
                                         ".ppm", ".pgm", ".pnm", ".heic", ".avif", ".jxl"};
    for (const char* other : others)
        if (extension == other)
            return "its name ends in " + extension + ", which says it is no JPEG file";
    return "";
}

// Why files cannot be written into the folder; empty when they can.
std::string FolderProblem(const std::string& folder)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return "cannot write into the folder " + folder + ": " +
               (ec ? ec.message() : std::string(std::strerror(ENOTDIR)));
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "cannot write into the folder " + folder + ": " + std::strerror(errno);
    return "";
}

std::string PathKey(const std::string& name)
{
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::absolute(name, ec), ec);
    return ec ? name : p.string();
}

}  // namespace

std::string CompressSettingsProblem(const TCompressSettings& s)
{
    if (s.Files.empty())
        return "no file to compress";
    if (s.Min < 1 || s.Max > 100 || s.Min > s.Max)
        return "--min and --max must be qualities from 1 to 100, --min not above --max";
    if (s.Choice == TQualityChoice::Fixed && (s.Quality < 1 || s.Quality > 100))
        return "the quality must be from 1 to 100";
    if (s.StripIfNeeded && s.Choice != TQualityChoice::MaxBytes)
        return "--strip-if-needed weighs the metadata against a budget: it goes with --max-bytes";
    if (s.StripIfNeeded && (s.Strip || s.StripAll))
        return "give only one of --strip, --strip-all and --strip-if-needed";
    if (s.Choice == TQualityChoice::Fixed && (s.Quality < s.Min || s.Quality > s.Max))
        return "--quality " + std::to_string(s.Quality) + " is outside --min " +
               std::to_string(s.Min) + " and --max " + std::to_string(s.Max);
    if (s.Choice == TQualityChoice::MaxBytes && s.MaxBytes <= 0)
        return "--max-bytes must be a number of bytes above 0";
    if (s.Encoder.Search && s.Choice == TQualityChoice::Fixed)
        return "--subsampling auto searches for a target; with --quality give 420, 422 or 444";
    const int places = int(!s.Output.empty()) + int(!s.OutputDir.empty()) + int(s.InPlace);
    if (places > 1)
        return "give only one of -o, --output-dir and --in-place";
    if (places == 0 && s.Suffix.empty())
        return "say where to write: -o FILE (- for standard output), --output-dir DIR, --suffix S "
               "or --in-place";
    if (!s.Output.empty() && s.Files.size() != 1)
        return "-o names the file of one input; for several use --output-dir or --suffix";
    if (s.InPlace && !s.Suffix.empty())
        return "--in-place replaces each input, so it takes no --suffix";
    if (s.InPlace && s.SkipExisting)
        return "--skip-existing needs files to write other than the inputs";
    if (std::count(s.Files.begin(), s.Files.end(), "-") > 1)
        return "standard input can be read only once";
    for (const std::string& f : s.Files)
        if (f == "-" && s.Output.empty())
            return "standard input (-) has no name to write under: give -o FILE or -o -";
    return "";
}

std::string CompressOutputName(const TCompressSettings& s, const std::string& input)
{
    if (!s.Output.empty())
        return s.Output;
    if (s.InPlace)
        return input;
    const fs::path in(input);
    std::string extension = in.extension().string();
    if (!IsJpegExtension(extension))
        extension = ".jpg";
    const std::string name = in.stem().string() + s.Suffix + extension;
    if (!s.OutputDir.empty())
        return (fs::path(s.OutputDir) / name).string();
    return (in.parent_path() / name).string();
}

int RunCompress(const TCompressSettings& s, std::FILE* summaryStream, std::FILE* errors)
{
    // --in-place writes JPEG data, so only over a file that holds JPEG data under a name that says
    // so: a PNG, a bitmap or a TIFF replaced by it would be lost. All are checked before any work.
    if (s.InPlace) {
        bool refused = false;
        for (const std::string& f : s.Files) {
            const std::string problem = InPlaceProblem(f);
            if (problem.empty())
                continue;
            std::fprintf(errors,
                         "pelorant: %s: not replaced: %s; --in-place writes JPEG data only over "
                         "JPEG files: write a new file with --output-dir DIR or --suffix S\n",
                         f.c_str(), problem.c_str());
            refused = true;
        }
        if (refused)
            return 1;
    }

    // With the file on standard output, the summary goes with the problems.
    std::FILE* out = s.Output == "-" ? errors : summaryStream;
    TSummary summary(s, out, errors, s.Files.size());

    // Every output decided first: one that is an input (without --in-place), or that another
    // input also writes, is refused before anything is written.
    std::vector<std::string> outputs;
    std::map<std::string, size_t> inputs;
    for (size_t i = 0; i < s.Files.size(); ++i)
        if (s.Files[i] != "-")
            inputs.emplace(PathKey(s.Files[i]), i);
    std::vector<std::string> refusals(s.Files.size());
    std::map<std::string, size_t> written;
    for (size_t i = 0; i < s.Files.size(); ++i) {
        outputs.push_back(CompressOutputName(s, s.Files[i]));
        if (outputs[i] == "-")
            continue;
        const std::string key = PathKey(outputs[i]);
        const auto input = inputs.find(key);
        if (input != inputs.end() && !(s.InPlace && input->second == i))
            refusals[i] = outputs[i] + " is an input; only --in-place writes over inputs";
        else if (!written.emplace(key, i).second)
            refusals[i] = outputs[i] + " is written for " + s.Files[written[key]] + " already";
    }

    // The output folder is made when missing, as a copy into a folder would; each folder written
    // into is checked once, before any work, so a run does not spend minutes on files it cannot
    // write.
    std::string folderProblem;
    if (!s.OutputDir.empty()) {
        std::error_code ec;
        fs::create_directories(s.OutputDir, ec);
        if (ec)
            folderProblem = "cannot make the output folder " + s.OutputDir + ": " + ec.message();
    }
    std::map<std::string, std::string> folders;
    for (size_t i = 0; i < s.Files.size(); ++i) {
        if (outputs[i] == "-" || !refusals[i].empty())
            continue;
        if (!folderProblem.empty()) {
            refusals[i] = folderProblem;
            continue;
        }
        const fs::path parent = fs::path(outputs[i]).parent_path();
        const std::string folder = parent.empty() ? "." : parent.string();
        const auto known = folders.find(folder);
        refusals[i] = known != folders.end()
                          ? known->second
                          : folders.emplace(folder, FolderProblem(folder)).first->second;
    }
    TMemoryGate gate(AnalysisMemoryBudget());
    auto run = [&](size_t i) {
        TOutcome outcome;
        outcome.Input = s.Files[i];
        outcome.Output = outputs[i];
        try {
            if (!refusals[i].empty())
                throw Exception(refusals[i]);
            std::error_code ec;
            if (s.SkipExisting && outputs[i] != "-" && fs::exists(outputs[i], ec)) {
                outcome.Status = TOutcome::SkippedExisting;
            } else {
                const TSourceFile file = ReadSourceFile(s.Files[i]);
                const int64_t need = FileMemory(file);
                gate.Acquire(need);
                try {
                    outcome = CompressOne(file, outputs[i], s);
                } catch (...) {
                    gate.Release(need);
                    throw;
                }
                gate.Release(need);
            }
        } catch (const EJPEG& e) {
            // The number, as the window shows it, and the codec's own words for it.
            outcome.Status = TOutcome::Failed;
            outcome.Error = std::string(e.what()) + (e.CodecText.empty() ? "" : ": " + e.CodecText);
        } catch (const std::exception& e) {
            outcome.Status = TOutcome::Failed;
            outcome.Error = e.what();
        }
        summary.Done(i, std::move(outcome));
    };
    // The cores are shared out: as many files at once as there are threads (fewer when there
    // are fewer files), each file's own engine calls on its share, which grows as the files
    // left run out and their threads end. A file's result does not depend on the threads it
    // runs on, so it is what a run on that file alone gives.
    const unsigned threads = std::max(1u, AnalysisThreads());
    const size_t together = std::min<size_t>(threads, s.Files.size());
    TSharedThreads shared(threads);
    std::atomic<size_t> next{0};
    auto worker = [&] {
        const TSharedThreads::TMember member(shared);
        for (size_t i = next++; i < s.Files.size(); i = next++)
            run(i);
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < together; ++t)
        pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool)
        t.join();
    return summary.Finish();
}

std::variant<TCompressSettings, std::string> ReadCompressSettings(const TCommandLine& Line)
{
    TCompressSettings s;
    std::string problem = ReadEncoderChoice(Line, s.Encoder);
    TTargetOptions target;
    if (problem.empty())
        problem = ReadTargetOptions(Line, target);
    if (problem.empty())
        if (const std::optional<std::string> text = Line.Value("quality"))
            problem = ReadQualityValue("--quality", *text, s.Quality);
    if (problem.empty())
        problem = ReadOutputFormat(Line, s.Format);
    if (!problem.empty())
        return problem;
    s.InPlace = Line.IsSet("in-place");
    s.SkipLarger = Line.IsSet("skip-larger");
    s.SkipExisting = Line.IsSet("skip-existing");
    s.Strip = Line.IsSet("strip");
    s.StripAll = Line.IsSet("strip-all");
    s.StripIfNeeded = Line.IsSet("strip-if-needed");
    s.Preserve = Line.IsSet("preserve");
    s.Quiet = Line.IsSet("quiet");
    s.Output = Line.Value("o").value_or("");
    s.OutputDir = Line.Value("output-dir").value_or("");
    s.Suffix = Line.Value("suffix").value_or("");
    s.Min = target.Min;
    s.Max = target.Max;
    s.Threads = target.Threads;
    const bool quality = Line.IsSet("quality");
    if (quality && target.Target)
        return "give only one of --quality, --target, --max-norm, --ssim and --max-bytes (" +
               target.TargetOption + " given)";
    if (quality) {
        s.Choice = TQualityChoice::Fixed;
    } else if (target.Target && target.Target->Kind == TTargetKind::Bytes) {
        s.Choice = TQualityChoice::MaxBytes;
        s.MaxBytes = int64_t(target.Target->Value);
    } else {
        s.Choice = TQualityChoice::Target;
        if (target.Target)
            s.Goal = *target.Target;
    }
    s.Files = Line.Files;
    problem = CompressSettingsProblem(s);
    if (!problem.empty())
        return problem;
    return s;
}

int RunCompressCommand(const TCommandLine& Line)
{
    const auto read = ReadCompressSettings(Line);
    if (const auto* problem = std::get_if<std::string>(&read)) {
        std::fputs(UsageText(Line.Mode, *problem).c_str(), stderr);
        return 2;
    }
    const TCompressSettings& settings = std::get<TCompressSettings>(read);
    if (settings.Threads)
        SetAnalysisThreads(*settings.Threads);
    return RunCompress(settings, stdout, stderr);
}
