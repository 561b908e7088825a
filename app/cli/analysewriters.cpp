/*
 * Turns finished analysis reports into text on an output stream, in one of three forms chosen by
 * the request. MakeReportWriter hands out the writer; its caller runs Begin, then File for each
 * report, then End. CSV prints its header in Begin and JSON its brackets in Begin and End, while
 * the table needs File alone. The wording of a setting's answer, the suggestion's sentence and the
 * test for the suggested row are shared, so the forms cannot disagree on them. The table and CSV
 * writers keep a reference to the stream, which has to outlive them.
 */
#include "app/cli/analysewriters.h"

#include "app/shared/texts.h"

#include <QJsonArray>

namespace {

// One setting's own answer in the search, saying what was measured on the whole picture and
// what only estimated on the tiles.
std::string SettingAnswerText(const TSettingAnswer& a)
{
    // The tests run from the strongest evidence to the weakest: a check of the whole picture, a
    // measured miss, a decision from the sizes, and last the tiles' estimate. Another order would
    // word a checked answer as an estimate.
    const TSuggestion& s = a.Suggestion;
    const std::string file =
        "quality " + std::to_string(s.Quality) + ", " + std::to_string(s.Bytes) + " bytes";
    if (a.Checked)
        return s.TargetReached ? file + ", checked on the whole picture"
                               : "no quality's whole picture meets the target";
    // Qualities start at 1, so 0 can stand for "no quality was measured missing".
    if (a.MissedAt > 0)
        return "no file of it smaller than the answer's meets the target (quality " +
               std::to_string(a.MissedAt) + " measured on the whole picture)";
    if (a.LeftOnSizes)
        return "no file of it smaller than the answer's meets the target (from its sizes: none "
               "has finer tables than a quality measured missing it; nothing measured)";
    return s.TargetReached ? file + ", estimated on the sampled tiles"
                           : "no file of it smaller than the answer's meets the target (estimated "
                             "on the sampled tiles)";
}

// The check's value at the quality below the suggestion, where it measured that one.
std::optional<double> ValueBelow(const TFileReport& r)
{
    // With a suggestion of 75 this looks for a measure at 74 and gives its value in the goal's own
    // kind. Without a check, or when the check did not measure 74, there is no value.
    if (r.Check)
        for (const TWholeMeasure& m : r.Check->Measured)
            if (m.Quality == r.Suggestion.Quality - 1)
                return m.ValueOf(r.Suggestion.Goal.Kind);
    return std::nullopt;
}

bool IsSuggested(const TFileReport& r, const TReportRow& row)
{
    // The quality alone is not enough: after a search several settings can have a row at the same
    // quality.
    return row.Quality == r.Suggestion.Quality && row.Settings == r.Settings;
}

class TTableWriter : public TReportWriter {
public:
    explicit TTableWriter(TOutputStream& out) : out_(out) {}

    void File(const TFileReport& r) override
    {
        const TAnalysisOptions& o = r.Settings;
        // The c_str() pointers stay valid because the temporary strings live until the whole
        // statement ends, after Printed has returned.
        out_.Write(Printed("%s: %d x %d pixels, %s%s, %s\n", r.File.c_str(), r.Width, r.Height,
                           o.Progressive ? "progressive" : "baseline", o.Grayscale ? ", grey" : "",
                           (r.Searched ? r.SearchedText : EncoderSettingsText(o)).c_str()));
        const bool distance = ButteraugliAvailable();
        // The column widths here, in the second heading line and in the row's format below have to
        // be changed together.
        out_.Write(Printed("%7s %10s %10s %14s %13s %8s  %-13s %s\n", "quality", "bytes",
                           "bits/pixel", "PSNR luma (dB)", "PSNR RGB (dB)", "SSIM", "butteraugli",
                           "butteraugli 3-norm / max at 80 nits, whole picture"));
        out_.Write(
            Printed("%7s %10s %10s %14s %13s %8s  %s\n", "", "", "", "", "", "", "(estimate)"));
        for (const TReportRow& row : r.Rows) {
            if (!(row.Settings == r.Settings))
                continue;  // the other settings of a search: their answers follow
            // These stay empty for a row that was not measured; the fixed widths then print blanks
            // and keep the later columns in place.
            std::string psnrLuma, psnrRgb, ssim, butteraugli, whole;
            if (row.Similarity) {
                psnrLuma = Fixed(row.Similarity->PsnrLuma, 2);
                psnrRgb = Fixed(row.Similarity->PsnrRgb, 2);
                ssim = Fixed(row.Similarity->Ssim, 4);
                // Three cases: a build without butteraugli says so, a measured distance is
                // printed, and a missing one leaves the column blank.
                butteraugli = !distance         ? "not available"
                              : row.Butteraugli ? Fixed(*row.Butteraugli, 3)
                                                : "";
            }
            // The column is a pair such as "0.987 / 2.31", so one number without the other prints
            // nothing.
            if (row.WholeButteraugli && row.WholeMax)
                whole = Fixed(*row.WholeButteraugli, 3) + " / " + Fixed(*row.WholeMax, 2);
            std::string text =
                Printed("%7d %10lld %10.3f %14s %13s %8s  %-13s %s", row.Quality,
                        static_cast<long long>(row.Bytes), row.BitsPerPixel, psnrLuma.c_str(),
                        psnrRgb.c_str(), ssim.c_str(), butteraugli.c_str(), whole.c_str());
            // The quality and the size are printed in each row, so a character other than a space
            // is always found.
            text.erase(text.find_last_not_of(' ') + 1);  // the empty columns of an unmeasured row
            out_.Write(text + "\n");
        }
        out_.Write("PSNR and SSIM are of the whole picture against the source, at the qualities "
                   "measured; the\n"
                   "butteraugli estimate is from tiles sampled across the picture.\n");
        if (r.Searched) {
            // A setting that cannot win is measured only where its files would be smaller than
            // the answer's, so where it misses there its own answer is not known, only that it
            // loses; each line says whether the whole picture or the tiles said so.
            out_.Write("Each setting's answer:\n");
            for (const TSettingAnswer& a : r.Answers)
                out_.Write(Printed("  %-28s %s\n", EncoderSettingsText(a.Settings).c_str(),
                                   SettingAnswerText(a).c_str()));
        }
        if (!r.Warning.empty())
            out_.Write("Warning: the codec says \"" + r.Warning + "\" about this file.\n");
        // Printed for a search and for a single setting alike, after the notes on the measures and
        // the answers.
        out_.Write(ReportSuggestionText(r) + "\n");
        if (!r.ColourLimit.empty())
            out_.Write("The colour's resolution is the limit: " + r.ColourLimit + ".\n");
        out_.Write("\n");
    }

private:
    TOutputStream& out_;
};

// One line for each row, the rows of a search's other settings included. The file's name, warning
// and threads are repeated on each, so a line can be read without its neighbours.
class TCsvWriter : public TReportWriter {
public:
    explicit TCsvWriter(TOutputStream& out) : out_(out) {}

    void Begin() override
    {
        // The names have to stay in the order in which File below lists its fields.
        out_.Write(std::string("file,quality,bytes,bits_per_pixel,psnr_luma_db,psnr_rgb_db,ssim,"
                               "butteraugli_3norm_80nits,suggested,butteraugli_3norm_whole,"
                               "butteraugli_max_whole,") +
                   SettingsCsvHeader + ",warning," + ThreadsCsvHeader + "\n");
    }

    void File(const TFileReport& r) override
    {
        const std::string mark = SuggestionMark(r.Suggestion);
        for (const TReportRow& row : r.Rows) {
            // Similarity may be absent; its three fields are then empty strings, which keeps the
            // number of columns the same in every line.
            const auto& s = row.Similarity;
            out_.Write(
                CsvLine({CsvField(r.File), std::to_string(row.Quality), std::to_string(row.Bytes),
                         CsvNumber(row.BitsPerPixel, 4), s ? CsvNumber(s->PsnrLuma, 4) : "",
                         s ? CsvNumber(s->PsnrRgb, 4) : "", s ? CsvNumber(s->Ssim, 6) : "",
                         CsvNumber(row.Butteraugli, 4), CsvField(IsSuggested(r, row) ? mark : ""),
                         CsvNumber(row.WholeButteraugli, 4), CsvNumber(row.WholeMax, 4),
                         SettingsCsvFields(row.Settings), CsvField(r.Warning),
                         ThreadsCsvFields(r.Threads)}));
        }
    }

private:
    TOutputStream& out_;
};

// The array of files, each one object, written as each file is done.
class TJsonWriter : public TReportWriter {
public:
    explicit TJsonWriter(TOutputStream& out) : list_(out, "") {}

    void Begin() override { list_.Open("["); }

    void File(const TFileReport& r) override
    {
        // The file's object is built up in memory and handed to the list in one piece at the end.
        QJsonArray rows;
        for (const TReportRow& row : r.Rows) {
            // The cast to qint64 picks QJsonValue's integer constructor whatever type the size
            // has.
            QJsonObject o{{"quality", row.Quality},
                          {"bytes", qint64(row.Bytes)},
                          {"bits_per_pixel", JsonNumber(row.BitsPerPixel, 4)}};
            AddSettingsJson(o, row.Settings);
            // A measure that was not taken leaves its key out rather than writing null, so a
            // reader has to test for the key. The same holds for "suggested", which is there only
            // when true.
            if (row.Similarity) {
                o["psnr_luma_db"] = JsonNumber(row.Similarity->PsnrLuma, 4);
                o["psnr_rgb_db"] = JsonNumber(row.Similarity->PsnrRgb, 4);
                o["ssim"] = JsonNumber(row.Similarity->Ssim, 6);
            }
            if (row.Butteraugli)
                o["butteraugli_3norm_80nits"] = JsonNumber(*row.Butteraugli, 4);
            if (row.WholeButteraugli)
                o["butteraugli_3norm_whole"] = JsonNumber(*row.WholeButteraugli, 4);
            if (row.WholeMax)
                o["butteraugli_max_whole"] = JsonNumber(*row.WholeMax, 4);
            if (IsSuggested(r, row))
                o["suggested"] = true;
            rows.append(o);
        }
        const TSuggestion& s = r.Suggestion;
        QJsonObject suggestion{{"quality", s.Quality},
                               {"bytes", qint64(s.Bytes)},
                               {"target_reached", s.TargetReached},
                               {"metric", QString::fromUtf8(MetricName(s.Metric()))},
                               {"target", JsonNumber(s.Target(), 4)},
                               {"target_kind", QString::fromStdString(TargetKindKey(s.Goal.Kind))},
                               {"estimate", s.Estimate},
                               {"monotone", s.Monotone},
                               {"saved_against_90", qint64(s.SavedAgainst90)},
                               {"percent_smaller_than_90", JsonNumber(s.PercentSmallerThan90, 2)},
                               {"text", JsonText(ReportSuggestionText(r))}};
        if (s.Value)
            suggestion["value"] = JsonNumber(*s.Value, 4);
        if (!r.ColourLimit.empty())
            suggestion["colour_limit"] = JsonText(r.ColourLimit);
        AddSettingsJson(suggestion, r.Settings);
        // The rows and the suggestion are put in by value: whatever is added to either after this
        // line would not reach the output.
        QJsonObject file{{"file", JsonText(r.File)},
                         {"width", r.Width},
                         {"height", r.Height},
                         {"searched", r.Searched},
                         {"butteraugli_available", ButteraugliAvailable()},
                         {"rows", rows},
                         {"suggestion", suggestion}};
        AddSettingsJson(file, r.Settings);
        AddThreadsJson(file, r.Threads);
        if (!r.Warning.empty())
            file["warning"] = JsonText(r.Warning);
        // Without a search the key "settings_searched" is missing, not an empty array.
        if (r.Searched) {
            QJsonArray answers;
            for (const TSettingAnswer& a : r.Answers) {
                QJsonObject o{{"target_reached", a.Suggestion.TargetReached},
                              {"quality", a.Suggestion.Quality},
                              {"bytes", qint64(a.Suggestion.Bytes)},
                              {"checked", a.Checked},
                              {"text", QString::fromStdString(SettingAnswerText(a))}};
                // Written only when a miss was measured, so that 0 does not appear as a quality.
                if (a.MissedAt > 0)
                    o["missed_at"] = a.MissedAt;
                if (a.LeftOnSizes)
                    o["left_on_sizes"] = true;
                AddSettingsJson(o, a.Settings);
                answers.append(o);
            }
            file["settings_searched"] = answers;
        }
        list_.Member(JsonDocumentText(file, true));
    }

    void End() override { list_.Close("\n"); }

private:
    TJsonList list_;
};

}  // namespace

std::string ReportSuggestionText(const TFileReport& Report)
{
    // The settings go in as a pointer that is null when no search ran, since they were then given
    // and not found.
    std::string text =
        SuggestionSentence(Report.Suggestion, ValueBelow(Report),
                           Report.Searched ? &Report.Settings : nullptr, Report.SearchedOver);
    if (Report.BoundNote.empty())
        return text;
    // The note continues the sentence, so the full stop moves behind it: "Use 80." with the note
    // ", the lowest allowed" becomes "Use 80, the lowest allowed." Nothing is put between the two,
    // so the note has to bring its own space or comma.
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text + Report.BoundNote + ".";
}

std::unique_ptr<TReportWriter> MakeReportWriter(const TAnalyseRequest& Request, TOutputStream& Out)
{
    // There is no default case, so a compiler can warn when a new format is not handled. The table
    // leaves the switch and is made below it, which gives each path a return.
    switch (Request.Format) {
    case TOutputFormat::Csv:
        return std::make_unique<TCsvWriter>(Out);
    case TOutputFormat::Json:
        return std::make_unique<TJsonWriter>(Out);
    case TOutputFormat::Table:
        break;
    }
    return std::make_unique<TTableWriter>(Out);
}
