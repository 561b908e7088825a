/*
 * Prints the results of a compress run as a table, CSV rows or one JSON document, and derives the
 * exit status from them. Worker threads hand outcomes to Done in whatever order they finish;
 * TSummary stores each in its slot and prints the unbroken run of known ones from the front, so
 * the output follows the inputs' order. Print adds to the totals, sends errors and warnings to the
 * error stream and one entry to the output in the chosen format. Finish comes last: it writes the
 * total, closes the JSON and reports a lost output. TCompressSummary only forwards to it.
 */
#include "app/cli/compresswriters.h"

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

// CSV and JSON both carry these words in their status field, so a change here reaches scripts that
// read either form.
const char* StatusName(TOutcome::TStatus status)
{
    switch (status) {
    case TOutcome::Written:
        return "written";
    case TOutcome::SkippedLarger:
        return "kept: not smaller";
    case TOutcome::SkippedExisting:
        return "skipped: output exists";
    case TOutcome::SkippedInUse:
        return "skipped: in use by another run";
    case TOutcome::Failed:
        break;
    }
    return "failed";
}

// The share is taken of the size before: 200000 to 150000 bytes gives "25.0 % smaller", 100 to 130
// gives "30.0 % larger". A size before of zero has no share, so the text is empty.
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

// SSIM gets four decimals and the other kinds two. An outcome without a measured distance gives an
// empty text.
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

// The settings written with, in the table's words: the scans first, then the rest without them
// ("progressive, 4:2:2, optimised"), so that progressive is said once.
std::string SettingsText(const TOutcome& o)
{
    return (o.Settings.Progressive ? "progressive, " : "baseline, ") +
           (o.Searched ? o.SearchedText : EncoderSettingsText(o.Settings, false));
}

// The statuses that return inside the switch have no picture to describe. Only a written file and
// one kept for its size go on to get the distance and the notes added at the end.
std::string TableLine(const TOutcome& o)
{
    std::ostringstream line;
    const std::string to = o.Output == "-" ? "standard output" : o.Output;
    switch (o.Status) {
    case TOutcome::SkippedExisting:
        line << o.Input << ": skipped, " << to << " exists";
        return line.str();
    case TOutcome::SkippedInUse:
        line << o.Input << ": skipped, in use by another run";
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
           SettingsCsvHeader + ",target_reached,notes," + ThreadsCsvHeader + "\n";
}

std::string CsvRow(const TOutcome& o)
{
    // A file kept because the result was not smaller was still encoded, so its numbers are real.
    // For the other statuses the fields stay empty, since the zeros TOutcome starts with would
    // read as measurements.
    const bool measured = o.Status == TOutcome::Written || o.Status == TOutcome::SkippedLarger;
    const auto count = [measured](int64_t n) { return measured ? std::to_string(n) : ""; };
    // The fields must stay in the order of CsvHeader. The settings and the threads each enter as
    // one item that already holds several columns, so the number of items here is smaller than the
    // number of columns.
    return CsvLine(
        {CsvField(o.Input), CsvField(o.Output), CsvField(StatusName(o.Status)), count(o.Quality),
         CsvField(o.How), count(o.SourceBytes), count(o.OutputBytes), count(o.MetadataBytes),
         CsvNumber(o.Distance, 4), CsvField(o.Distance ? DistanceName(o) : ""),
         measured ? SettingsCsvFields(o.Settings) : NoSettingsCsvFields,
         CsvYesNo(measured ? o.TargetReached : std::nullopt),
         CsvField(o.Status == TOutcome::Failed ? o.Error : Notes(o)), ThreadsCsvFields(o.Threads)});
}

// Members that do not apply are left out rather than set to null, but input, output, status and
// notes are present for each outcome, notes as an empty array when there are none.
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
        // An empty TargetReached means there was no target to meet, so neither the verdict nor its
        // reasons are written.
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
    if (o.Threads)
        AddThreadsJson(j, *o.Threads);
    if (o.Status == TOutcome::Failed)
        j["error"] = JsonText(o.Error);
    QJsonArray notes;
    for (const std::string& n : o.Notes)
        notes.append(JsonText(n));
    j["notes"] = notes;
    return j;
}

// The byte sums take in written files alone, so the percentage in the total is about files that
// changed. Three statuses count as skipped, among them the file kept because its result was not
// smaller.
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
        : s_(s), out_(out), files_(out_, "  "), err_(err), outcomes_(count)
    {
        if (s_.Quiet)
            return;
        if (s_.Format == TOutputFormat::Csv)
            out_.Write(CsvHeader());
        else if (s_.Format == TOutputFormat::Json)
            files_.Open("{\"files\": [");
        out_.Lost();  // flushed, so that a script sees the header at once
    }
    // With three inputs, if number 1 finishes first nothing is printed; when number 0 arrives,
    // both 0 and 1 go out and next_ becomes 2. The index is not checked, so it must be below the
    // count given to the constructor.
    void Done(size_t index, TOutcome outcome)
    {
        // The lock is held through the printing too: it keeps entries of different threads from
        // mixing and guards next_, missed_ and totals_, which Print changes.
        std::lock_guard lock(mutex_);
        outcomes_[index] = std::move(outcome);
        while (next_ < outcomes_.size() && outcomes_[next_])
            Print(*outcomes_[next_++]);
    }
    // Takes no lock and reads the totals, so call it once, after the last Done has returned.
    int Finish()
    {
        if (!s_.Quiet) {
            const std::string total = TotalText();
            if (s_.Format == TOutputFormat::Table)
                out_.Write(total + "\n");
            else if (s_.Format == TOutputFormat::Json) {
                const QJsonObject totals{{"written", totals_.Written},
                                         {"skipped", totals_.Skipped},
                                         {"failed", totals_.Failed},
                                         {"source_bytes", qint64(totals_.Before)},
                                         {"output_bytes", qint64(totals_.After)},
                                         {"text", JsonText(total)}};
                // Closes the list opened in the constructor and adds the total as its sibling; the
                // final brace ends the object that began there.
                files_.Close(",\n \"total\": " + JsonDocumentText(totals, false) + "}\n");
            }
        }
        // A summary nobody receives (a full disk, a closed standard output) is a failure of its
        // own, said once.
        if (out_.Lost() && !s_.Quiet)
            return out_.SayLost(err_, "the summary");
        // A file skipped or kept for its size leaves the status at 0 by itself; missed_ carries
        // the cases that are no failure but still must not count as success.
        return totals_.Failed > 0 || missed_ ? 1 : 0;
    }

private:
    // Runs under the lock taken in Done. Messages for the error stream come before the check for
    // quiet, so --quiet silences the summary but not errors and warnings.
    void Print(const TOutcome& o)
    {
        totals_.Add(o);
        if (o.Status == TOutcome::Failed)
            std::fprintf(err_, "pelorant: %s: %s\n", o.Input.c_str(), o.Error.c_str());
        if (!o.Warning.empty()) {
            // A codec warning turns the exit status to 1 even though the file may have been
            // written.
            missed_ = true;
            std::fprintf(err_, "pelorant: %s: %s\n", o.Input.c_str(), o.Warning.c_str());
        }
        // A file written at the knee misses its target: not a success, as a budget not met is
        // not. One that --max holds below the target's quality is what the bound asked for: the
        // warning says so, the status stays.
        if (o.TargetReached == false &&
            (o.Status == TOutcome::Written || o.Status == TOutcome::SkippedLarger)) {
            // An empty TargetReached does not compare equal to false, so an input that had no
            // target does not get here.
            if (o.AtKnee)
                missed_ = true;
            std::fprintf(err_, "pelorant: %s: warning: the target is not met: %s\n",
                         o.Input.c_str(), o.Missed.c_str());
            if (!o.ColourLimit.empty())
                std::fprintf(err_, "pelorant: %s: %s\n", o.Input.c_str(), o.ColourLimit.c_str());
        }
        // Flushed before the entry goes to the output, so that when both streams end in one place
        // the message precedes its file's line.
        std::fflush(err_);
        if (s_.Quiet)
            return;
        if (s_.Format == TOutputFormat::Table) {
            // A failed file's message has already gone to the error stream, so the table leaves it
            // out; CSV and JSON list it with its error.
            if (o.Status != TOutcome::Failed)
                out_.Write(TableLine(o) + "\n");
        } else if (s_.Format == TOutputFormat::Csv) {
            out_.Write(CsvRow(o));
        } else {
            files_.Member(JsonDocumentText(JsonObject(o), false));
        }
        out_.Lost();  // flushed: each file's line as soon as it is known
    }
    // The number of files is the count given at the start, not the number of outcomes received.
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

    // Held by reference: the settings must outlive the summary.
    const TCompressSettings& s_;
    TOutputStream out_;
    // Built on out_, so it must stay declared after it: members are initialised in the order of
    // declaration.
    TJsonList files_;
    std::FILE* err_;
    // One slot for each input; an empty one means its outcome is not known yet.
    std::vector<std::optional<TOutcome>> outcomes_;
    // The first input not yet printed. It only moves forward, so no outcome is printed twice.
    size_t next_ = 0;
    bool missed_ = false;
    TTotals totals_;
    std::mutex mutex_;
};

}  // namespace

// TSummary sits in the unnamed namespace, where the header cannot name it. This empty subclass
// gives it the nested name the header declares and inherits its constructor.
class TCompressSummary::TImpl : public TSummary {
public:
    using TSummary::TSummary;
};

TCompressSummary::TCompressSummary(const TCompressSettings& Settings, std::FILE* Out,
                                   std::FILE* Errors, size_t Count)
    : impl_(std::make_unique<TImpl>(Settings, Out, Errors, Count))
{}

// Defined here and not in the header, because the unique_ptr needs the complete TImpl to delete
// it.
TCompressSummary::~TCompressSummary() = default;

void TCompressSummary::Done(size_t Index, TOutcome Outcome)
{
    impl_->Done(Index, std::move(Outcome));
}

int TCompressSummary::Finish() { return impl_->Finish(); }
