#include "app/cli/analysecommand.h"

#include "analysis/qualitychoice.h"
#include "app/cli/analysewriters.h"
#include "app/shared/sourcepicture.h"
#include "app/shared/threadsetting.h"
#include "jpeg/jpeg.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// A progress line on stderr, only when stderr is a terminal; rewritten in place.
// A picture too large for every thread says so on it: "(4 of 15 threads, to stay within memory)".
class TProgressLine {
public:
    TProgressLine(std::string file, const TThreadCount& threads)
        : file_(std::move(file)), shown_(isatty(STDERR_FILENO) == 1)
    {
        if (const std::string note = ThreadCountNote(threads); !note.empty())
            note_ = " (" + note + ")";
    }
    ~TProgressLine() { Clear(); }
    TAnalysisProgress Stage(const std::string& stage)
    {
        if (!shown_)
            return {};
        return [this, stage](double f) {
            std::fprintf(stderr, "\r\033[K%s: %s %3d %%%s", file_.c_str(), stage.c_str(),
                         int(f * 100), note_.c_str());
            std::fflush(stderr);
        };
    }
    void Clear()
    {
        if (shown_) {
            std::fprintf(stderr, "\r\033[K");
            std::fflush(stderr);
        }
    }

private:
    std::string file_;
    bool shown_;
    std::string note_;
};

// Rows of one setting at every quality it has a size for.
void AddRows(std::vector<TReportRow>& rows, const TAnalysisOptions& settings,
             const TSizeCurve& sizes, const std::vector<TDistancePoint>& distances, double pixels)
{
    for (int q = 1; q <= 100; ++q) {
        const int64_t bytes = sizes.Bytes[size_t(q)];
        if (bytes <= 0)
            continue;
        TReportRow row;
        row.Quality = q;
        row.Bytes = bytes;
        row.BitsPerPixel = double(bytes) * 8.0 / pixels;
        row.Settings = settings;
        if (ButteraugliAvailable())
            for (const TDistancePoint& p : distances)
                if (p.Quality == q)
                    row.Butteraugli = p.MetricValue;
        rows.push_back(row);
    }
}

}  // namespace

std::variant<TAnalyseRequest, std::string> ReadAnalyseRequest(const TCommandLine& Line)
{
    TAnalyseRequest r;
    std::string problem = ReadEncoderChoice(Line, r.Encoder);
    if (problem.empty())
        problem = ReadOutputFormat(Line, r.Format);
    if (!problem.empty())
        return problem;
    r.Fast = Line.IsSet("fast");
    TTargetOptions target;
    problem = ReadTargetOptions(Line, target);
    if (!problem.empty())
        return problem;
    if (target.Target)
        r.Target = *target.Target;
    r.Min = target.Min;
    r.Max = target.Max;
    r.Threads = target.Threads;
    r.Limits = target.Limits;
    r.Files = Line.Files;
    return r;
}

TFileReport AnalyseFile(const std::string& FileName, const TAnalyseRequest& Request)
{
    TFileReport r;
    r.File = FileName;
    TSourcePicture loaded = LoadSourceWithMetadata(FileName);
    for (const std::string& note : loaded.Notes)
        std::fprintf(stderr, "pelorant: %s: %s\n", FileName.c_str(), note.c_str());
    r.Warning = loaded.Warning;
    const std::unique_ptr<TBitmap> source = std::move(loaded.Picture);
    r.Width = source->GetWidth();
    r.Height = source->GetHeight();
    // A grey source is written as a grey file (--compress), so that is what its figures are of,
    // unless --no-grayscale keeps it in colour.
    const TAnalysisOptions given = Request.Encoder.For(loaded.Grey);
    r.Settings = given;
    const double pixels = double(r.Width) * double(r.Height);
    TCancelFlag never;  // the command runs to the end; Ctrl+C ends the process
    r.Threads = ThreadCountFor(int64_t(r.Width) * r.Height, given.Encoder);
    TProgressLine line(FileName, r.Threads);

    // The choice, asked as every surface asks it: the settings' whole curves for the rows, PSNR
    // and SSIM at the curve's qualities, the check unless --fast.
    TQualityRequest request;
    request.Target = Request.Target;
    request.Settings = given;
    request.Search = Request.Encoder.Search;
    request.Wide = Request.Encoder.Wide;
    request.Min = Request.Min;
    request.Max = Request.Max;
    request.Check = !Request.Fast;
    request.Similarity = true;
    request.SourceQuality = loaded.TableQuality;
    TQualityStages stages;
    TAnalysisProgress searching = line.Stage("settings search"), sizing = line.Stage("sizes"),
                      estimating = line.Stage("distance curve"),
                      checking = line.Stage("checking the suggestion on the whole picture");
    stages.Progress = [&](TQualityStage stage, double f) {
        const TAnalysisProgress& shown = stage == TQualityStage::Search  ? searching
                                         : stage == TQualityStage::Sizes ? sizing
                                         : stage == TQualityStage::Check ? checking
                                                                         : estimating;
        if (shown)
            shown(f);
    };
    const TQualityAnswer answer = ChooseQuality(*source, request, never, stages);
    line.Clear();
    r.Settings = answer.Settings;
    r.Searched = answer.Search.has_value();
    if (answer.Search) {
        r.SearchedText = SearchedSettingsText(*answer.Search);
        r.SearchedOver = SearchedOverText(*answer.Search);
    }
    r.Check = answer.Check;
    r.Suggestion = answer.Suggestion;
    if (answer.Asked != r.Suggestion.Quality)
        r.BoundNote =
            "; the target asked for quality " + std::to_string(answer.Asked) +
            (answer.Asked < r.Suggestion.Quality ? ", raised to --min" : ", lowered to --max");
    if (answer.Search)
        for (const TSettingCurve& c : answer.Search->Curves)
            r.Answers.push_back({c.Options, c.Suggestion, c.Checked, c.MissedAt, c.LeftOnSizes});
    // Only for a checked answer that misses a distance or SSIM target with one setting given.
    if (!r.Suggestion.TargetReached && r.Check && !r.Searched && !r.Settings.Grayscale &&
        r.Suggestion.Goal.Kind != TTargetKind::Bytes)
        r.ColourLimit = ColourLimitText(*source, request);

    // The rows: the suggestion's settings at every quality, in the place of their curve among
    // the search's.
    std::vector<TReportRow> own;
    AddRows(own, r.Settings, answer.Sizes, answer.Distances, pixels);
    const auto rowAt = [&own](int quality) -> TReportRow* {
        for (TReportRow& row : own)
            if (row.Quality == quality)
                return &row;
        return nullptr;
    };
    for (const TQualitySimilarity& s : answer.Similarity)
        if (TReportRow* row = rowAt(s.Quality))
            row->Similarity = s.Similarity;
    if (r.Check)
        for (const TWholeMeasure& m : r.Check->Measured)
            if (TReportRow* row = rowAt(m.Quality)) {
                row->Similarity = m.Similarity;
                row->WholeButteraugli = m.Butteraugli3Norm;
                row->WholeMax = m.ButteraugliMax;
            }
    if (answer.Search) {
        for (const TSettingCurve& c : answer.Search->Curves)
            if (c.Options == r.Settings)
                r.Rows.insert(r.Rows.end(), own.begin(), own.end());
            else
                AddRows(r.Rows, c.Options, c.Sizes, c.Distances, pixels);
    } else {
        r.Rows = std::move(own);
    }
    return r;
}

int RunAnalyseCommand(const TCommandLine& Line)
{
    const auto read = ReadAnalyseRequest(Line);
    if (const auto* problem = std::get_if<std::string>(&read)) {
        std::fputs(UsageText(Line.Mode, *problem).c_str(), stderr);
        return 2;
    }
    const TAnalyseRequest& request = std::get<TAnalyseRequest>(read);
    // Standard output that cannot take the analysis (closed, a full disk) is an error of its own:
    // one line, status 1, and no more work for output nobody receives. A closed descriptor is
    // refused before anything else opens a file: the next descriptor opened would be number 1,
    // and the analysis would go into it (a pipe to a butteraugli worker, say).
    const char* const what = "the analysis to standard output";
    TOutputStream out(stdout);
    if (out.Closed())
        return out.SayLost(stderr, what);
    if (request.Threads)
        SetAnalysisThreads(*request.Threads);
    ApplyPictureLimits(request.Limits);
    if (request.Encoder.Options.Encoder == ecPerceptual)
        ReturnLargeBlocksWhenFreed();
    bool failed = false;
    const std::unique_ptr<TReportWriter> writer = MakeReportWriter(request, out);
    writer->Begin();
    for (const std::string& file : request.Files) {
        if (out.Lost())
            break;
        try {
            const TFileReport r = AnalyseFile(file, request);
            if (!r.Warning.empty()) {
                // The analysis stands, but the picture is not what the file was meant to hold.
                std::fprintf(stderr, "pelorant: %s: %s\n", file.c_str(), r.Warning.c_str());
                failed = true;
            }
            writer->File(r);
        } catch (const EJPEG& e) {
            // The number, as the window's message shows it, and the codec's own words for it.
            std::fprintf(stderr, "pelorant: %s: %s\n", file.c_str(), e.ReportText().c_str());
            failed = true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "pelorant: %s: %s\n", file.c_str(),
                         Errors::FailureText(e).c_str());
            failed = true;
        }
    }
    if (!out.Lost())
        writer->End();
    if (out.Lost())
        return out.SayLost(stderr, what);
    return failed ? 1 : 0;
}
